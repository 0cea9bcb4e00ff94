// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Host name check: one run of name characters, then labels between dots.
#include "corekit/netcheck/netcheck.h"

#include <cstring>

namespace {

constexpr size_t kMaxTextLength = 255;
// The run of name characters is read into a 255-byte field: 254 at most.
constexpr size_t kMaxNameRun = 254;
constexpr size_t kMaxLabelLength = 63;

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text is a run of name characters followed by nothing but white space.
bool name_run_then_white_space(const char *text, size_t length)
{
    size_t run = 0;
    while (run < length && is_name_char(text[run]))
        run++;
    if (run == 0 || run > kMaxNameRun)
        return false;
    for (size_t i = run; i < length; i++) {
        if (!is_white_space(text[i]))
            return false;
    }
    return true;
}

// Every label holds 1 to 63 characters and the text does not end in a dot.
// Trailing white space belongs to the last label.
bool labels_well_formed(const char *text, size_t length)
{
    size_t offset = 0;
    while (offset < length) {
        const char *dot = static_cast<const char *>(memchr(text + offset, '.', length - offset));
        size_t label = dot ? static_cast<size_t>(dot - (text + offset)) : length - offset;
        if (label == 0 || label > kMaxLabelLength)
            return false;
        if (offset + label + 1 == length)
            return false;
        offset += label + 1;
    }
    return true;
}

} // namespace

extern "C" int valid_domain(const char *text)
{
    if (text == nullptr)
        return 0;
    size_t length = strnlen(text, kMaxTextLength + 1);
    if (length > kMaxTextLength)
        return 0;
    return name_run_then_white_space(text, length) && labels_well_formed(text, length);
}
