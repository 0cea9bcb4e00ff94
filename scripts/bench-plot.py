#!/usr/bin/env python3
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
"""bench-plot.py OUT.svg LABEL=GOALS [LABEL=GOALS ...]: one picture of every
goal the benchmarks printed: each path's figure against its goal, one bar
per run (e.g. native=goals.txt armel=goals-armel.txt), the goal at 1. A bar
is the figure over the goal for an upper bound ("<= 0.8") and the goal over
the figure for a lower bound (">= 0.5"), so a bar inside the line is met
whichever way the goal points; green met, red not met, grey not judged.
GOALS holds the goal lines scripts/bench.sh collects ("bench: text ... FIGURE
(goal <= BOUND ...: met)"); lines without a figure and a bound are listed
with their verdict only."""
import html
import re
import sys

FIGURE = re.compile(
    r"(?P<value>-?\d+(?:\.\d+)?)\s*(?:x|us|ns|%)?\s*(?:[a-zA-Z/ ]{0,12})?\(goal:?\s*(?P<op><=|>=|<|>)\s*"
    r"(?P<goal>\d+(?:\.\d+)?)(?P<rest>[^:]*):\s*(?P<verdict>NOT MET|met|not judged[^)]*)"
)
VERDICT = re.compile(r"(NOT MET|not judged|met)")
SCALE = 2.0  # the bars run from 0 to twice the goal, longer ones are cut


def parse(path, label):
    rows = []
    with open(path, errors="replace") as goals:
        for line in goals:
            line = line.strip()
            if not line:
                continue
            bench, _, text = line.partition(": ")
            match = FIGURE.search(text)
            if match:
                value, goal = float(match.group("value")), float(match.group("goal"))
                upper = match.group("op") in ("<=", "<")
                if upper:
                    score = value / goal if goal else float("inf")
                else:
                    score = goal / value if value else float("inf")
                # The clause that names the figure, without the run's label.
                name = text[: match.start()].split(";")[-1].strip(" :(,") or text
                if name.startswith(label + " "):
                    name = name[len(label) + 1 :]
                rows.append(
                    {
                        "key": f"{bench}: {name}{match.group('rest')}",
                        "score": score,
                        "figure": f"{match.group('value')} ({match.group('op')} {match.group('goal')})",
                        "verdict": match.group("verdict"),
                    }
                )
                continue
            verdict = VERDICT.search(text)
            rows.append({"key": f"{bench}: {text}", "score": None, "figure": "",
                         "verdict": verdict.group(1) if verdict else "no verdict"})
    return rows


def colour(verdict):
    if verdict == "met":
        return "#2e8b57"
    if verdict == "NOT MET":
        return "#c0392b"
    return "#999999"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = sys.argv[1]
    runs = []
    for arg in sys.argv[2:]:
        label, _, path = arg.partition("=")
        try:
            runs.append((label, parse(path, label)))
        except OSError:
            continue
    keys = []
    for _, rows in runs:
        for row in rows:
            if row["key"] not in keys:
                keys.append(row["key"])
    label_w, bar_w, text_w, row_h = 560, 300, 240, 16
    width = label_w + bar_w + text_w
    height = 40 + len(keys) * (row_h * max(len(runs), 1) + 6) + 20
    svg = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
        f'font-size="11">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="4" y="16" font-size="13">Benchmark goals: figure against goal (the line), '
        f'{" / ".join(label for label, _ in runs)}; green met, red not met, grey not judged</text>',
    ]
    goal_x = label_w + bar_w / SCALE
    y = 36
    for key in keys:
        svg.append(f'<text x="4" y="{y + row_h - 4}">{html.escape(key[:95])}</text>')
        for label, rows in runs:
            row = next((r for r in rows if r["key"] == key), None)
            if row is None:
                svg.append(f'<text x="{label_w}" y="{y + row_h - 4}" fill="#999999">{label}: not run</text>')
            elif row["score"] is None:
                svg.append(f'<rect x="{label_w}" y="{y + 2}" width="10" height="{row_h - 4}" '
                           f'fill="{colour(row["verdict"])}"/>')
                svg.append(f'<text x="{label_w + 14}" y="{y + row_h - 4}">{label}: {html.escape(row["verdict"])}'
                           f'</text>')
            else:
                length = min(row["score"], SCALE) / SCALE * bar_w
                svg.append(f'<rect x="{label_w}" y="{y + 2}" width="{length:.1f}" height="{row_h - 4}" '
                           f'fill="{colour(row["verdict"])}"/>')
                svg.append(f'<text x="{label_w + bar_w + 6}" y="{y + row_h - 4}">{label}: '
                           f'{html.escape(row["figure"])} {html.escape(row["verdict"])}</text>')
            y += row_h
        y += 6
    svg.append(f'<line x1="{goal_x}" y1="26" x2="{goal_x}" y2="{y}" stroke="black" stroke-dasharray="3,2"/>')
    svg.append(f'<text x="{goal_x - 10}" y="{y + 12}">goal</text>')
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


if __name__ == "__main__":
    main()
