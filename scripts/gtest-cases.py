#!/usr/bin/env python3
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
"""gtest-cases.py <allow-list> <stage> <results dir> [<skipped entries>]

Reads the XML reports the GoogleTest programs of one CTest run wrote into
<results dir> (GTEST_OUTPUT=xml:<dir>/), and the names of the CTest entries
that reported a skip themselves (SKIP_RETURN_CODE), one a line, and prints,
for scripts/test.sh:
  skip <program> <Suite.Case>: <message> (allowed: <reason>)
  skip-refused <program> <Suite.Case>: <message>
  cases <run> <skipped> <refused> <seeds>
A skipped case (or entry) is allowed when a line of the allow-list names its
stage (or *) and matches its name, Suite.Case (or the entry's), as an fnmatch
pattern; each line gives the reason.
"""
import fnmatch
import glob
import os
import sys
import xml.etree.ElementTree as ET


def read_allow_list(path):
    allowed = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            stage, pattern, reason = line.split(None, 2)
            allowed.append((stage, pattern, reason))
    return allowed


def allowed_reason(allowed, stage, name):
    for s, pattern, reason in allowed:
        if s in ("*", stage) and fnmatch.fnmatchcase(name, pattern):
            return reason
    return None


def one_line(text):
    # GoogleTest puts "file:line" before the message: keep the message.
    lines = [l.strip() for l in (text or "").splitlines() if l.strip()]
    if len(lines) > 1 and ":" in lines[0]:
        lines = lines[1:]
    return " ".join(lines) or "(no reason given)"


def main():
    allow_list, stage, results = sys.argv[1:4]
    allowed = read_allow_list(allow_list)
    run = skipped = refused = 0
    seeds = set()
    for report in sorted(glob.glob(os.path.join(results, "*.xml"))):
        program = os.path.basename(report)[: -len(".xml")]
        try:
            root = ET.parse(report).getroot()
        except ET.ParseError as e:
            print(f"skip-refused {program} (report): unreadable report: {e}")
            refused += 1
            continue
        if root.get("random_seed"):
            seeds.add(root.get("random_seed"))
        for case in root.iter("testcase"):
            if case.get("status") != "run":
                continue  # DISABLED_ or filtered out
            name = f"{case.get('classname')}.{case.get('name')}"
            skip = case.find("skipped")
            if case.get("result") != "skipped" and skip is None:
                run += 1
                continue
            skipped += 1
            message = one_line(skip.get("message") if skip is not None else "")
            reason = allowed_reason(allowed, stage, name)
            if reason is None:
                refused += 1
                print(f"skip-refused {program} {name}: {message}")
            else:
                print(f"skip {program} {name}: {message} (allowed: {reason})")
    if len(sys.argv) > 4:
        with open(sys.argv[4], encoding="utf-8") as f:
            for entry in (line.strip() for line in f):
                if not entry:
                    continue
                skipped += 1
                message = f"the test reported a skip (ctest -V -R '^{entry}$' shows why)"
                reason = allowed_reason(allowed, stage, entry)
                if reason is None:
                    refused += 1
                    print(f"skip-refused (entry) {entry}: {message}")
                else:
                    print(f"skip (entry) {entry}: {message} (allowed: {reason})")
    print(f"cases {run} {skipped} {refused} {','.join(sorted(seeds)) or '-'}")


if __name__ == "__main__":
    main()
