// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Module parameter text (NAME=VALUE lines) as read by the simulator and the
// user-space tools: any input is refused or applied, never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gimbal/user/user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool installed = false;
    if (!installed) {
        gimbal_user::install(gimbal_user::TimerMode::deterministic);
        installed = true;
    }
    gimbal_user::log_clear();
    motor_params_reset();
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string error;
    gimbal_user::apply_params_text(text, &error);

    // The same bytes as one name/value pair, split at the first '='.
    size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    motor_param_set(name.c_str(), eq == std::string::npos ? nullptr : value.c_str());
    return 0;
}
