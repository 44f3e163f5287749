#!/usr/bin/python3
"""docs/tutorial.md run as it is written: its commands, with the built tool, in a scratch folder,
and what it says they print compared with what they print.

The page marks what is checked with HTML comments, which do not show when it is read:

  <!-- check: run -->         before an indented code block: shell commands, run by bash in order
                              with those of the blocks before (exported variables carry on)
  <!-- check: log -->         before an indented code block: the whole output (standard output
                              and error) of the last run block, line for line
  <!-- check: log part -->    the same, for lines that the output holds together (its last
                              lines, say)
  <!-- check: says -->`...`   in prose, before a code span: text the last run block printed
  <!-- check: in FILE -->`...`  text that FILE (a path as the page names it) holds

A line comment goes on a line of its own above its block; a prose one sits before the span,
never at the start of a line (there it would end the paragraph). Timings ("(0.06 s)", "done in
0.23 s") are masked on both sides; a span ignores white space and may leave out what lies
between two of its parts with "...". A failure names the line of the page and shows what the
run printed, ready to paste.

Usage: tutorial_check.py [--update] MORVEXCLI WORKDIR TUTORIAL
--update pastes what the run printed over each whole log (`check: log`) that differs; what is
left (parts of logs, spans in prose) is reported as ever, for a person to mend.
The scratch folder is WORKDIR/scratch, emptied first; build/bin in it is the tool's directory,
as the page's `export PATH` expects.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys

MARK = re.compile(r"<!-- check: (run|log part|log|says|in \S+) -->")
TIMING = re.compile(r"\d+(?:\.\d+)? s\b")


def masked(text):
    return TIMING.sub("<t> s", text)


def squeezed(text):
    return re.sub(r"\s+", "", masked(text))


def block_lines(lines, start):
    """Where the indented code block that follows line `start` lies: its first line and the one
    after its last (blank lines before and after it left out)."""
    i = start + 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    first = end = i
    while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
        i += 1
        if lines[i - 1].strip():
            end = i
    return first, end


def indented_block(lines, start):
    """The indented code block that follows line `start`, without its indent."""
    first, end = block_lines(lines, start)
    return [line[4:] for line in lines[first:end]]


def spans(lines, index, end):
    """The code span after the mark that ends at column `end` of line `index`, which may run on
    over the paragraph's next lines."""
    text = lines[index][end:]
    j = index
    while text.count("`") < 2 and j + 1 < len(lines) and lines[j + 1].strip():
        j += 1
        text += " " + lines[j]
    found = re.match(r"\s*`([^`]*)`", text)
    return found.group(1) if found else None


def pasted(output):
    return "\n".join("    " + line for line in output.rstrip("\n").split("\n"))


class Tutorial:
    def __init__(self, page, scratch, update=False):
        self.page = page
        self.scratch = scratch
        self.environment = os.path.join(scratch, "..", "environment.sh")
        self.output = None
        self.ran_at = None
        self.failures = []
        self.update = update
        self.pastes = []  # (line of the mark, new block) for --update

    def fail(self, line, message):
        self.failures.append("%s:%d: %s" % (self.page, line + 1, message))

    def run(self, line, commands):
        script = "set -e -o pipefail\n[ -f '{0}' ] && . '{0}'\n{1}\nexport -p > '{0}'\n".format(
            self.environment, "\n".join(commands))
        done = subprocess.run(["bash", "-c", script], cwd=self.scratch, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=600)
        self.output, self.ran_at = done.stdout, line
        print("$ " + "\n  ".join(commands))
        print(done.stdout, end="")
        if done.returncode != 0:
            self.fail(line, "these commands failed (exit %d):\n%s" % (done.returncode, pasted(done.stdout)))
            return False
        return True

    def log(self, line, expected, whole):
        if self.output is None:
            self.fail(line, "a log with no run block before it")
            return
        got = masked(self.output).rstrip("\n").split("\n")
        want = [masked(text) for text in expected]
        if whole:
            same = got == want
        else:
            same = any(got[k:k + len(want)] == want for k in range(len(got) - len(want) + 1))
        if not same and whole and self.update:
            self.pastes.append((line, self.output.rstrip("\n").split("\n")))
        elif not same:
            diff = "\n".join(difflib.unified_diff(want, got, "the page", "the run", lineterm="", n=1))
            self.fail(line, "the log differs from what the commands at line %d print%s:\n%s\nthey print:\n%s"
                      % (self.ran_at + 1, "" if whole else " (these lines together)", diff, pasted(self.output)))

    def holds(self, line, text, where, content):
        pattern = ".*?".join(re.escape(squeezed(part)) for part in text.split("..."))
        if not re.search(pattern, squeezed(content), re.S):
            near = difflib.get_close_matches(text, masked(content).split("\n"), n=1, cutoff=0.3)
            self.fail(line, "%s does not hold `%s`%s" % (where, text, ";\nits nearest line:\n    " + near[0] if near else ""))

    def check(self):
        with open(self.page, encoding="utf-8") as f:
            lines = f.read().split("\n")
        marks = 0
        for i, text in enumerate(lines):
            for mark in MARK.finditer(text):
                marks += 1
                kind = mark.group(1)
                if kind == "run":
                    if not self.run(i, indented_block(lines, i)):
                        return marks
                elif kind in ("log", "log part"):
                    self.log(i, indented_block(lines, i), kind == "log")
                else:
                    span = spans(lines, i, mark.end())
                    if span is None:
                        self.fail(i, "no code span after the mark")
                    elif kind == "says":
                        if self.output is None:
                            self.fail(i, "`%s`: no run block before it" % span)
                        else:
                            self.holds(i, span, "the output of the commands at line %d" % (self.ran_at + 1), self.output)
                    else:
                        name = kind[3:]
                        path = os.path.join(self.scratch, name)
                        if not os.path.isfile(path):
                            self.fail(i, "%s was not written" % name)
                        else:
                            with open(path, encoding="utf-8", errors="replace") as f:
                                self.holds(i, span, name, f.read())
        return marks

    def paste(self):
        """Each whole log that differed replaced on the page by what the run printed."""
        with open(self.page, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for line, output in reversed(self.pastes):
            first, end = block_lines(lines, line)
            lines[first:end] = ["    " + text if text else "" for text in output]
        with open(self.page, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        print("%d logs pasted into %s" % (len(self.pastes), self.page))


def main():
    arguments = sys.argv[1:]
    update = "--update" in arguments
    arguments = [a for a in arguments if a != "--update"]
    if len(arguments) != 3:
        print(__doc__[__doc__.index("Usage:"):].strip(), file=sys.stderr)
        return 2
    tool, work, page = (os.path.abspath(a) for a in arguments)
    scratch = os.path.join(work, "scratch")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(os.path.dirname(tool), os.path.join(scratch, "build", "bin"))
    tutorial = Tutorial(page, scratch, update)
    marks = tutorial.check()
    if update:
        tutorial.paste()
    if marks == 0:
        tutorial.fail(0, "nothing marked to check")
    for failure in tutorial.failures:
        print(failure, file=sys.stderr)
    print("%d marks checked, %d failed" % (marks, len(tutorial.failures)))
    return 1 if tutorial.failures else 0


if __name__ == "__main__":
    sys.exit(main())
