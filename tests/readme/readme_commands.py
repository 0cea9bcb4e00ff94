#!/usr/bin/env python3
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
"""readme_commands.py SOURCE_DIR BUILD_DIR: the shell commands of README.md
(and of docs/*.md, where that folder exists) as a user would copy them.

Commands are the lines of ```sh blocks (but README.md's first, the two
commands that do the whole job), the lines of indented code blocks that run
a program of the tree or a built tool (a description after two spaces is
dropped), and `spans` of the text that start with a built tool. Each is
checked: its program is installed, is a built tool or a file of the tree,
and every path of the tree it names exists (paths below build*/ are what a
build makes, and are left alone). Every command of the built tree is then
run in a scratch copy of the tree, whose build/ is BUILD_DIR, with the
built tools (buscli, gimbal-sim, motorctl) first on PATH, on the host bus
router with the camera-head service and a log collector up (the on-call
commands talk to them; a collector of the README's stands in for the latter),
and files under /tmp and /var/log kept in the scratch. A command that keeps
running (a listener, a collector) passes when it is still up after a while.
Each command that is not run is named with the reason.
"""
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Words that stand for something the reader fills in.
PLACEHOLDER = re.compile(r"<|>|\.\.\.|\*|\[|\]|/path/to/|/some/|^\$|=\$|^[A-Z][A-Z_|]*$")
SHELL_WORDS = {"cd", "sudo", "env", "export"}
# The built tools, by the name a user runs them by once installed.
TOOLS = {
    "buscli": "tools/buscli/buscli",
    "gimbal-sim": "tools/gimbal-sim/gimbal-sim",
    "motorctl": "tools/motorctl/motorctl",
}
# Commands that run until they are stopped.
KEEPS_RUNNING = re.compile(r"\bbuscli (listen|logd|monitor|logs (-f|--follow))\b")
COLLECTS = re.compile(r"\bbuscli logd\b")
UP_FOR = 2.0  # seconds a command that keeps running must stay up
DEADLINE = 60  # seconds any other command may take
# Why a command is not run, by its program, or by what it does.
NOT_RUN_PROGRAMS = {
    "cmake": "a build step (the CI stages build and test every variant)",
    "ctest": "a build step (the CI stages build and test every variant)",
    "cpack": "a build step (the CI stages build and test every variant)",
    "sudo": "changes this machine",
    "ldconfig": "changes this machine",
    "motorctl": "needs the module's device nodes (the VM tests drive motorctl)",
}
NOT_RUN_WORDS = [
    (re.compile(r"^--syslog$"), "writes to this machine's system log"),
    (re.compile(r"^(?!127\.)\d+\.\d+\.\d+\.\d+(:\d+)?(/\w+)?$"), "sends to another host"),
]
WHOLE_JOBS = {"scripts/demo.sh", "scripts/test.sh", "scripts/bench.sh", "scripts/soak.sh",
              "scripts/install-deps.sh", "scripts/fetch-arm-kernels.sh", "scripts/build-packages.sh"}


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


def indented_blocks(text):
    """Code blocks indented by four spaces after a blank line, outside
    fences."""
    blocks, current, previous_blank, fenced = [], None, True, False
    for line in text.splitlines():
        if line.strip().startswith("```"):
            fenced = not fenced
        if fenced:
            previous_blank = False
            continue
        if current is not None:
            if line.startswith("    ") or not line.strip():
                current.append(line[4:])
                continue
            blocks.append(current)
            current = None
        if line.startswith("    ") and previous_blank:
            current = [line[4:]]
        previous_blank = not line.strip()
    if current is not None:
        blocks.append(current)
    return blocks


def lines_of(block):
    """Logical lines: continuations joined, comments dropped."""
    text = re.sub(r"\s*\\\n\s*", " ", "\n".join(block))
    out = []
    for line in text.splitlines():
        line = re.sub(r"(^|\s)#.*$", "", line).strip()
        if line:
            out.append(line)
    return out


def commands(line):
    """Simple commands of a line, split at && || ; | and parentheses."""
    line = re.sub(r"\$\([^()]*\)", "1", line)  # a substitution is a word, not a subshell
    out = []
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


def of_the_tree(program):
    return program in TOOLS or program.startswith(("build/", "scripts/", "examples/", "tools/"))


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
            elif program not in TOOLS and shutil.which(program) is None:
                self.fail("%s: %s is not installed" % (where, program))
        for w in words[1:]:
            for part in w.split("="):
                if self.is_tree_path(part):
                    self.check_path(part, where)


def why_not_run(simple):
    """None for a line of the built tree to run, else the reason."""
    for words in simple:
        program = program_of(words)
        if program is None:
            continue
        if any(PLACEHOLDER.search(w) for w in words):
            return "a pattern to fill in"
        if "--help" in words or "-h" in words:
            continue
        if program in NOT_RUN_PROGRAMS:
            return NOT_RUN_PROGRAMS[program]
        if program in WHOLE_JOBS:
            return "a whole job of its own (CI runs it)"
        for pattern, reason in NOT_RUN_WORDS:
            if any(pattern.match(w) for w in words):
                return reason
        if not of_the_tree(program) and program not in ("echo", "printf"):
            return "not a command of the built tree"
    return None


class Runner:
    """Runs lines in the scratch tree, with the camera-head service up."""

    def __init__(self, scratch, build):
        self.scratch = scratch
        self.env = dict(os.environ, BUSLINE_ROUTER="host")
        bin_dir = os.path.join(scratch, ".readme-bin")
        os.makedirs(bin_dir)
        for name, path in TOOLS.items():
            if os.path.exists(os.path.join(build, path)):
                os.symlink(os.path.join(os.path.abspath(build), path), os.path.join(bin_dir, name))
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")
        for d in ("tmp", "var/log"):
            os.makedirs(os.path.join(scratch, d), exist_ok=True)
        self.collector = None
        self.start_collector()
        self.head = None
        head = os.path.join(build, "examples/camera_head/camera_head")
        if os.path.exists(head):
            self.head_log = open(os.path.join(scratch, "camera_head.log"), "w")
            self.head = subprocess.Popen([head, "--params", "examples/camera_head/head.params"], cwd=scratch,
                                         env=self.env, stdout=self.head_log, stderr=subprocess.STDOUT,
                                         start_new_session=True)
            subprocess.run(["buscli", "wait", "310", "--timeout", "10000"], env=self.env, cwd=scratch,
                           capture_output=True)

    def start_collector(self):
        """A log collector, for the commands that push records."""
        self.collector = subprocess.Popen(["buscli", "logd"], cwd=self.scratch, env=self.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                          start_new_session=True)
        self.collector.stderr.readline()  # "collecting logs as endpoint 5000 ..."

    def stop_collector(self):
        if self.collector:
            os.killpg(self.collector.pid, signal.SIGTERM)
            self.collector.communicate(timeout=10)
            self.collector = None

    def stop(self):
        self.stop_collector()
        if self.head:
            os.killpg(self.head.pid, signal.SIGTERM)
            self.head.wait(timeout=10)
            self.head_log.close()

    def run(self, line):
        """None when the line did what it should, else what went wrong."""
        if not COLLECTS.search(line):
            return self.run_line(line)
        self.stop_collector()  # the line is a collector itself
        try:
            return self.run_line(line)
        finally:
            self.start_collector()

    def run_line(self, line):
        line = re.sub(r"(?<![\w.~])/(tmp|var/log)/", self.scratch + r"/\1/", line)
        keeps_running = KEEPS_RUNNING.search(line) is not None
        p = subprocess.Popen(["sh", "-c", line], cwd=self.scratch, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            out, _ = p.communicate(timeout=UP_FOR if keeps_running else DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGTERM)
            out, _ = p.communicate()
            if keeps_running:
                return None
            return "still running after %d s\n%s" % (DEADLINE, out)
        if p.returncode != 0:
            return "exit status %d\n%s" % (p.returncode, out)
        if keeps_running:
            return "ended at once instead of running on\n%s" % out
        return None


def scratch_copy(root, files, build, where):
    for f in files:
        src = os.path.join(root, f)
        if not os.path.isfile(src):
            continue  # removed in the working tree
        dst = os.path.join(where, f)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)
    os.symlink(os.path.abspath(build), os.path.join(where, "build"))


def documents(root):
    """README.md, then docs/*.md where that folder exists."""
    return ["README.md"] + sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))


def collect(checker, name, text):
    """The lines to run of one document, each with where it stands."""
    lines = []
    blocks = sh_blocks(text)
    if name == "README.md":
        blocks = blocks[1:]
    for number, block in enumerate(blocks, start=2 if name == "README.md" else 1):
        for line in lines_of(block):
            lines.append((line, "%s block %d, '%s'" % (name, number, line)))
    for block in indented_blocks(text):
        for line in lines_of(block):
            line = re.split(r"\s{2,}", line)[0]  # a description beside the command
            if any(of_the_tree(program_of(w) or "") for w in commands(line)):
                lines.append((line, "%s indented block, '%s'" % (name, line)))
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    for span in re.findall(r"`([^`\n]+)`", prose):
        for word in span.split():
            if checker.is_tree_path(word):
                checker.check_path(word, "%s text `%s`" % (name, span))
        first = span.split()[0]
        if (first in TOOLS or first.startswith("build/tools/")) and len(span.split()) > 1:
            lines.append((span, "%s text `%s`" % (name, span)))
    for line, where in lines:
        simple = commands(line)
        if any(PLACEHOLDER.search(w) for words in simple for w in words):
            # A pattern: its | are alternatives, not pipes.
            simple = simple[:1]
        for words in simple:
            checker.check_command(words, where)
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    files = tracked_files(root)
    top_dirs = {f.split("/", 1)[0] for f in files if "/" in f}
    checker = Checker(root, top_dirs)
    lines = []
    for name in documents(root):
        with open(os.path.join(root, name), encoding="utf-8") as f:
            lines += collect(checker, name, f.read())

    ran, not_run = 0, 0
    with tempfile.TemporaryDirectory() as scratch:
        scratch_copy(root, files, build, scratch)
        runner = Runner(scratch, build)
        try:
            for line, where in lines:
                reason = why_not_run(commands(line))
                if reason:
                    print("not run: %s: %s" % (where, reason))
                    not_run += 1
                    continue
                print("running", line, flush=True)
                ran += 1
                problem = runner.run(line)
                if problem:
                    checker.fail("%s: %s" % (where, problem))
        finally:
            runner.stop()

    for message in checker.failures:
        print(message)
    if checker.failures:
        sys.exit(1)
    print("%s: %d commands run, %d not run (reasons above), every command and path they name found" %
          (" ".join(documents(root)), ran, not_run))


if __name__ == "__main__":
    main()
