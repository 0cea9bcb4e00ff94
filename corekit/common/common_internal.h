/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// What the C++ inside corekit shares: the helpers in internal/, which
// busline shares too. Nothing here is exported or installed.
#pragma once

#include "internal/error_text.h"
#include "internal/list_items.h"
#include "internal/scoped_lock.h"
#include "internal/sleep.h"
