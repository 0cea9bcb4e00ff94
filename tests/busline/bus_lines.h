// Splits captured library output into its messages: every message starts
// with "[func()]:[line]: "; the result drops the line number so tests can
// compare whole messages as "func: text".
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace bustest {

inline std::vector<std::string> bus_lines(const std::string &out)
{
    static const std::regex prefix(R"(\[([A-Za-z_0-9]+)\(\)\]:\[[0-9]+\]: )");
    std::vector<std::string> lines;
    std::vector<std::pair<size_t, std::smatch>> hits;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), prefix); it != std::sregex_iterator(); ++it)
        hits.emplace_back(static_cast<size_t>(it->position(0)), *it);
    if (hits.empty() || hits.front().first != 0) {
        lines.push_back("unprefixed: " + out.substr(0, hits.empty() ? out.size() : hits.front().first));
    }
    for (size_t i = 0; i < hits.size(); i++) {
        size_t start = hits[i].first + hits[i].second.length(0);
        size_t end = i + 1 < hits.size() ? hits[i + 1].first : out.size();
        lines.push_back(hits[i].second.str(1) + ": " + out.substr(start, end - start));
    }
    if (out.empty())
        lines.clear();
    return lines;
}

} // namespace bustest
