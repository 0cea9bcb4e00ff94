// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// CSV output of a recorded motion.
#include <cstdio>

#include "gimbal/user/plot.h"

namespace gimbal_plot {

// Writes a header and then one row per sample in trace order, leaving out events and the angle
// scale.
bool write_csv(const Trace &trace, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "time_us,tick,position,step_rate,coils,rotating\n");
    for (const Sample &s : trace.samples) {
        std::fprintf(f, "%llu,%llu,%d,%d,%s,%d\n", static_cast<unsigned long long>(s.time_us),
                     static_cast<unsigned long long>(s.tick), s.position, s.step_rate, s.coils.c_str(), s.rotating);
    }
    // Rows are buffered, so a write error may first show when closing flushes them.
    return std::fclose(f) == 0;
}

} // namespace gimbal_plot
