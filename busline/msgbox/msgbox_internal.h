/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Message box internals shared by its files and the tests.
#pragma once

#include <stdint.h>

extern "C" {
// Threshold of msg_debug: lines below it are not printed.
extern uint32_t g_msg_debug_level;
}
