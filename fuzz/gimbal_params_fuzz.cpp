// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Module parameter text (NAME=VALUE lines) as read by the simulator and the
// user-space tools: any input is refused or applied, never crashes. What is
// applied holds exactly the value written and changes nothing else; what is
// refused changes nothing and says why.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "gimbal/user/user.h"

namespace {

const void *field_of(const motor_params *axes, const motor_param_desc *d)
{
    return reinterpret_cast<const char *>(&axes[d->axis]) + d->offset;
}

// A number parameter's value, or a charp parameter's pointer, widened.
int64_t value_of(const motor_params *axes, const motor_param_desc *d)
{
    const void *field = field_of(axes, d);
    switch (d->type) {
    case MOTOR_PARAM_INT:
        return *static_cast<const int *>(field);
    case MOTOR_PARAM_USHORT:
        return *static_cast<const unsigned short *>(field);
    case MOTOR_PARAM_SHORT:
        return *static_cast<const short *>(field);
    default:
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(*static_cast<char *const *>(field)));
    }
}

// Every parameter but skip (none: every one) as it was in before.
bool unchanged_but(const motor_params *before, const motor_param_desc *skip)
{
    for (unsigned i = 0; i < g_motor_param_count; ++i) {
        const motor_param_desc *d = &g_motor_param_table[i];
        if (d != skip && value_of(before, d) != value_of(g_motor_params, d))
            return false;
    }
    return true;
}

// The C library's reading of an accepted number: the whole text (one
// trailing newline allowed) is one number of the value stored, which so
// fits the parameter's type without being cut.
bool holds_number(const motor_param_desc *d, const char *value)
{
    errno = 0;
    char *end = nullptr;
    const long long number = strtoll(value, &end, 0);
    if (errno != 0 || end == value || (*end == '\n' && end[1] == '\0' ? false : *end != '\0'))
        return false;
    return number == value_of(g_motor_params, d);
}

bool holds(const motor_param_desc *d, const char *value)
{
    if (d->type != MOTOR_PARAM_CHARP)
        return holds_number(d, value);
    const char *held = *static_cast<char *const *>(field_of(g_motor_params, d));
    return held && strcmp(held, value) == 0;
}

// One name/value pair straight into the setter.
void check_one_pair(const char *name, const char *value)
{
    motor_params before[MOTOR_AXIS_COUNT];
    memcpy(before, g_motor_params, sizeof before);
    gimbal_user::log_clear();
    const int rc = motor_param_set(name, value);
    const motor_param_desc *d = motor_param_find(name);
    if (rc == 0) {
        fuzz_check(d != nullptr && value != nullptr);
        fuzz_check(holds(d, value));
        fuzz_check(unchanged_but(before, d));
        return;
    }
    fuzz_check(rc == -GIMBAL_EINVAL || rc == -GIMBAL_ERANGE);
    fuzz_check(unchanged_but(before, nullptr));
    fuzz_check(!gimbal_user::log_lines().empty());
}

// Whole text: on success every parameter the text does not name keeps its
// default, and applying the text again changes nothing.
void check_text(const std::string &text)
{
    motor_params_reset();
    motor_params defaults[MOTOR_AXIS_COUNT];
    memcpy(defaults, g_motor_params, sizeof defaults);
    std::string error;
    if (gimbal_user::apply_params_text(text, &error) != 0) {
        fuzz_check(error.compare(0, 5, "line ") == 0);
        return;
    }
    fuzz_check(error.empty());
    for (unsigned i = 0; i < g_motor_param_count; ++i) {
        const motor_param_desc *d = &g_motor_param_table[i];
        if (text.find(d->name) == std::string::npos)
            fuzz_check(value_of(defaults, d) == value_of(g_motor_params, d));
    }
    motor_params applied[MOTOR_AXIS_COUNT];
    memcpy(applied, g_motor_params, sizeof applied);
    fuzz_check(gimbal_user::apply_params_text(text, &error) == 0);
    fuzz_check(unchanged_but(applied, nullptr));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool installed = false;
    if (!installed) {
        gimbal_user::install(gimbal_user::TimerMode::deterministic);
        installed = true;
    }
    gimbal_user::log_clear();
    const std::string text(reinterpret_cast<const char *>(data), size);
    check_text(text);

    // The same bytes as one name/value pair, split at the first '='.
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    check_one_pair(name.c_str(), eq == std::string::npos ? nullptr : value.c_str());
    return 0;
}
