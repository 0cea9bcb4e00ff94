// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Module parameters from NAME=VALUE text, for tools and tests.
#include <fstream>
#include <sstream>

#include "gimbal/user/user.h"

namespace gimbal_user {
namespace {

// Strips carriage returns along with blanks, so text with CRLF line ends parses too. A string of
// nothing but these characters gives an empty one.
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

// Applies the lines in order and stops at the first bad one; parameters set by earlier lines stay
// set. A null error pointer just drops the message.
int apply_params_text(const std::string &text, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so messages give the line's real
        // place in the text.
        number++;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The first equals sign splits the line: "A = b=c" gives name "A" and value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (error)
                *error = "line " + std::to_string(number) + ": expected NAME=VALUE: " + line;
            return -1;
        }
        std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (motor_param_set(name.c_str(), value.c_str()) != 0) {
            if (error)
                *error = "line " + std::to_string(number) + ": parameter refused: " + line;
            return -1;
        }
    }
    return 0;
}

int apply_params_file(const std::string &path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    return apply_params_text(text.str(), error);
}

} // namespace gimbal_user
