#!/usr/bin/env python3
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
"""readme_commands.py SOURCE_DIR BUILD_DIR: the README's shell commands as a
user would copy them.

Takes every ```sh block of README.md but the first (the two commands that
do the whole job) and checks each command in it: its program is installed
or is a file of the tree, and every path of the tree it names exists (paths
below build*/ are what a build makes, and are left alone). Commands that
are cheap to run (the examples' scripts, the built tools, any --help) are
then run in a scratch copy of the tree, whose build/ is BUILD_DIR. Also
checks that the tree paths the README's text names in `backticks` exist.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# Words that stand for something the reader fills in.
PLACEHOLDER = re.compile(r"<|>|\.\.\.|\*|/path/to/|/some/|^\$|=\$")
SHELL_WORDS = {"cd", "sudo", "env", "export"}


def tracked_files(root):
    """The files of the tree: git's list, or, outside a clone, every file
    but those of build directories (the ones holding a CMakeCache.txt)."""
    git = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if git.returncode == 0:
        return [f for f in git.stdout.decode().split("\0") if f]
    out = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".git" and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))]
        out += [os.path.relpath(os.path.join(top, n), root) for n in names]
    return out


def sh_blocks(text):
    """The ```sh blocks, also those indented inside list items."""
    blocks, current = [], None
    for line in text.splitlines():
        fence = line.strip()
        if current is None and fence == "```sh":
            current = []
        elif current is not None and fence == "```":
            blocks.append(current)
            current = None
        elif current is not None:
            current.append(line.strip())
    return blocks


def commands(block):
    """Simple commands of a block: continuations joined, comments dropped,
    split at && || ; | and parentheses."""
    text = "\n".join(block).replace("\\\n", " ")
    out = []
    for line in text.splitlines():
        line = re.sub(r"(^|\s)#.*$", "", line)
        line = re.sub(r"\$\([^()]*\)", "1", line)  # a substitution is a word, not a subshell
        for part in re.split(r"&&|\|\||;|\||\(|\)", line):
            try:
                words = shlex.split(part)
            except ValueError:
                words = part.split()
            if words:
                out.append(words)
    return out


def program_of(words):
    """The program a simple command runs, past cd's argument, sudo and
    environment settings."""
    if words[0] == "cd":
        return None
    for w in words:
        if w in SHELL_WORDS or re.match(r"^[A-Z_]+=", w):
            continue
        return w
    return None


class Checker:
    def __init__(self, root, top_dirs):
        self.root = root
        self.top_dirs = top_dirs
        self.failures = []

    def fail(self, message):
        self.failures.append(message)

    def is_tree_path(self, word):
        word = word.rstrip(".,:;")
        if PLACEHOLDER.search(word) or "/" not in word:
            return False
        first = word.split("/", 1)[0]
        return first in self.top_dirs

    def check_path(self, word, where):
        word = word.rstrip(".,:;")
        if not os.path.exists(os.path.join(self.root, word)):
            self.fail("%s: %s is not in the tree" % (where, word))

    def check_command(self, words, where):
        program = program_of(words)
        if program and not PLACEHOLDER.search(program):
            if "/" in program:
                if not program.startswith("build") and not os.path.exists(os.path.join(self.root, program)):
                    self.fail("%s: no program %s in the tree" % (where, program))
            elif shutil.which(program) is None:
                self.fail("%s: %s is not installed" % (where, program))
        for w in words[1:]:
            for part in w.split("="):
                if self.is_tree_path(part):
                    self.check_path(part, where)


def cheap(words):
    program = program_of(words) or ""
    return program.startswith("examples/") or program.startswith("build/tools/") or "--help" in words


def scratch_copy(root, files, build, where):
    for f in files:
        src = os.path.join(root, f)
        if not os.path.isfile(src):
            continue  # removed in the working tree
        dst = os.path.join(where, f)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)
    os.symlink(os.path.abspath(build), os.path.join(where, "build"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, build = sys.argv[1], sys.argv[2]
    files = tracked_files(root)
    top_dirs = {f.split("/", 1)[0] for f in files if "/" in f}
    checker = Checker(root, top_dirs)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()

    to_run = []
    for number, block in enumerate(sh_blocks(text)[1:], start=2):
        for words in commands(block):
            where = "README.md block %d, '%s'" % (number, " ".join(words))
            checker.check_command(words, where)
            if cheap(words):
                to_run.append((" ".join(shlex.quote(w) for w in words), where))
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    for span in re.findall(r"`([^`\n]+)`", prose):
        for word in span.split():
            if checker.is_tree_path(word):
                checker.check_path(word, "README.md text `%s`" % span)

    with tempfile.TemporaryDirectory() as scratch:
        scratch_copy(root, files, build, scratch)
        for command, where in to_run:
            print("running", command, flush=True)
            run = subprocess.run(["sh", "-c", command], cwd=scratch, capture_output=True, text=True, timeout=120)
            if run.returncode != 0:
                checker.fail("%s: exit status %d\n%s%s" % (where, run.returncode, run.stdout, run.stderr))

    for message in checker.failures:
        print(message)
    if checker.failures:
        sys.exit(1)
    print("README: %d commands run, every command and path it names found" % len(to_run))


if __name__ == "__main__":
    main()
