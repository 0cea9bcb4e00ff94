#!/usr/bin/env python3
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
"""check-copyright.py [ROOT]: debian/copyright says of every tracked file
what the file says of itself. A file's licence is its SPDX line, or for a
file that cannot carry one the .reuse/dep5 stanza that covers it; the
copyright file's last stanza that matches the file must name the same
licence (in DEP-5 spelling: "or", "with X exception")."""
import fnmatch
import re
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."
# Split, so that this file's own licence line is the only one in it.
TAG = "SPDX-" + "License-Identifier"


def stanzas(path):
    """(patterns, licence) of each Files stanza of a DEP-5 file, in order."""
    out = []
    text = open(f"{root}/{path}", encoding="utf-8").read()
    for para in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in para.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if "Files" in fields:
            out.append((fields["Files"].split(), fields["License"].splitlines()[0].strip()))
    return out


def covering(table, name):
    found = None
    for patterns, licence in table:
        # DEP-5: '*' matches '/' too.
        if any(fnmatch.fnmatchcase(name, p) for p in patterns):
            found = licence
    return found


def dep5_spelling(spdx):
    spdx = re.sub(r"\(([^()]*) WITH ([^()]*)\)", r"\1 with \2 exception", spdx)
    return spdx.replace(" OR ", " or ").replace(" AND ", " and ")


copyright_table = stanzas("debian/copyright")
reuse_table = stanzas(".reuse/dep5")
files = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True,
                       check=True).stdout.splitlines()
bad = 0
for name in files:
    if name.startswith("LICENSES/") or name in ("LICENSE", ".reuse/dep5"):
        continue
    try:
        with open(f"{root}/{name}", encoding="utf-8") as f:
            head = f.read(4096)
    except (UnicodeDecodeError, FileNotFoundError):
        head = ""
    m = re.search(TAG + r": (.*?)\s*(\*/|-->)?\s*$", head, re.M)
    own = dep5_spelling(m.group(1)) if m else covering(reuse_table, name)
    said = covering(copyright_table, name)
    if own is None or said != own:
        print(f"{name}: the file says {own!r}, debian/copyright says {said!r}")
        bad += 1
print(f"check-copyright: {len(files)} files, {bad} disagreeing")
sys.exit(1 if bad else 0)
