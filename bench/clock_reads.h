/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Clock reads of this process: a program that links bench_clock_reads puts
// its own clock_gettime in front of the C library's and counts every call,
// from every thread. Where the clock is a vDSO call (x86-64) a tracer does
// not see them; on the board (ARMv5, no vDSO) each is a system call.
#pragma once

namespace bench {

unsigned long clock_reads();

} // namespace bench
