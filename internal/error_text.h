/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// strerror for code that runs in many threads. Header-only, shared by the
// C++ inside corekit and busline; never installed.
#pragma once

#include <stddef.h>
#include <string.h>

namespace corekit {

// strerror may hand every caller one static buffer (it does in small C
// libraries); error_text writes the text into the caller's. The overloads
// take the result of either strerror_r, the GNU one (the text) or the XSI
// one (0 or an error).
inline const char *error_text_result(const char *text, const char *)
{
    return text;
}
inline const char *error_text_result(int failed, const char *buffer)
{
    return failed ? "Unknown error" : buffer;
}

template <size_t N>
const char *error_text(int err, char (&buffer)[N])
{
    buffer[0] = '\0';
    return error_text_result(strerror_r(err, buffer, N), buffer);
}

} // namespace corekit
