// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arbitrary bytes, as another process may put in a log record, through the
// collector's escaping for a line and for JSON. A line must hold no control
// byte and no C1 or bidirectional control, be well-formed UTF-8 and read back
// to the input; a JSON string must be well-formed UTF-8 and JSON.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include "tools/buscli/log_entry.h"
}

#include "fuzz_check.h"

namespace {

// The whole of out is UTF-8 with nothing a terminal would obey.
void check_shown(const char *out, size_t n)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(out);
    for (size_t i = 0; i < n;) {
        uint32_t code = 0;
        const size_t seq = utf8_sequence(s + i, n - i, &code);
        fuzz_check(seq > 0 && code >= 0x20 && code != 0x7f && !is_invisible_control(code));
        i += seq;
    }
}

// \\ is a backslash and \xHH a byte: the escaped line reads back whole.
size_t unescape(const char *out, size_t n, unsigned char *back)
{
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (out[i] != '\\') {
            back[k++] = static_cast<unsigned char>(out[i]);
            continue;
        }
        fuzz_check(i + 1 < n);
        if (out[i + 1] == '\\') {
            back[k++] = '\\';
            i++;
            continue;
        }
        fuzz_check(out[i + 1] == 'x' && i + 3 < n);
        char hex[3] = {out[i + 2], out[i + 3], 0};
        back[k++] = static_cast<unsigned char>(strtoul(hex, nullptr, 16));
        i += 3;
    }
    return k;
}

void check_json(const char *out, size_t n)
{
    fuzz_check(n >= 2 && out[0] == '"' && out[n - 1] == '"');
    const unsigned char *s = reinterpret_cast<const unsigned char *>(out);
    for (size_t i = 1; i + 1 < n;) {
        uint32_t code = 0;
        const size_t seq = utf8_sequence(s + i, n - 1 - i, &code);
        fuzz_check(seq > 0 && code >= 0x20 && code != '"');
        if (code == '\\') {
            fuzz_check(i + 2 < n && strchr("\"\\u", out[i + 1]) != nullptr);
            i += out[i + 1] == 'u' ? 6 : 2;
            continue;
        }
        i += seq;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    const size_t room = 4 * size + 1;
    char *line = static_cast<char *>(malloc(room));
    unsigned char *back = static_cast<unsigned char *>(malloc(size + 1));
    const size_t n = escape_text(line, room, text, size);
    fuzz_check(n < room && line[n] == '\0');
    check_shown(line, n);
    fuzz_check(unescape(line, n, back) == size && memcmp(back, data, size) == 0);
    // Cut short, it still ends on a whole escape.
    const size_t cut_room = room / 2 + 1;
    const size_t cut = escape_text(line, cut_room, text, size);
    fuzz_check(cut < cut_room);
    check_shown(line, cut);
    unescape(line, cut, back);

    char *json = nullptr;
    size_t json_size = 0;
    FILE *out = open_memstream(&json, &json_size);
    const int invalid = json_string(out, text, size);
    fclose(out);
    check_json(json, json_size);
    uint32_t code = 0;
    bool all_utf8 = true;
    for (size_t i = 0; i < size;) {
        const size_t seq = utf8_sequence(data + i, size - i, &code);
        all_utf8 = all_utf8 && seq > 0;
        i += seq > 0 ? seq : 1;
    }
    fuzz_check(invalid == !all_utf8);
    free(json);
    free(back);
    free(line);
    return 0;
}
