/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Splits captured library output into its messages: every message starts
// with "[func()]:[line]: "; the result drops the line number so tests can
// compare whole messages as "func: text".
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace bustest {

// Length of a "[func()]:[123]: " prefix at pos (0 if there is none), and the
// function name.
inline size_t bus_prefix_at(const std::string &s, size_t pos, std::string *func)
{
    size_t i = pos;
    if (i >= s.size() || s[i] != '[')
        return 0;
    size_t name_start = ++i;
    while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        i++;
    if (i == name_start || s.compare(i, 5, "()]:[") != 0)
        return 0;
    size_t name_end = i;
    i += 5;
    size_t digits = i;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])))
        i++;
    if (i == digits || s.compare(i, 3, "]: ") != 0)
        return 0;
    *func = s.substr(name_start, name_end - name_start);
    return i + 3 - pos;
}

inline std::vector<std::string> bus_lines(const std::string &out)
{
    std::vector<std::string> lines;
    std::string func;
    std::string current;
    bool open = false;
    for (size_t pos = 0; pos < out.size();) {
        std::string name;
        size_t len = bus_prefix_at(out, pos, &name);
        if (len) {
            if (open)
                lines.push_back(current);
            current = name + ": ";
            open = true;
            pos += len;
            continue;
        }
        if (!open) {
            current = "unprefixed: ";
            open = true;
        }
        current.push_back(out[pos++]);
    }
    if (open)
        lines.push_back(current);
    return lines;
}

} // namespace bustest
