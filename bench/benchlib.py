"""What the benchmark scripts share: finding a build's programs, and running one for its wall
time and peak resident memory."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BUILD = os.path.join(HERE, "..", "build")


def programs(build, *names):
    """The paths of programs of a build: "cli" is bin/MorvexCLi.exe, any other name bench/NAME.
    Exits naming the first one missing."""
    paths = [os.path.abspath(os.path.join(build, "bin", "MorvexCLi.exe") if name == "cli"
                             else os.path.join(build, "bench", name)) for name in names]
    for path in paths:
        if not os.path.isfile(path):
            targets = " ".join("morvex_cli" if n == "cli" else n for n in names)
            sys.exit("missing %s: build the targets %s first" % (path, targets))
    return paths


def measured(args, allowed=(0,)):
    """Runs `args` with its output thrown away; returns (wall seconds, peak resident kB: the
    process's own maximum, from wait4). Exits with its error when its exit code is not allowed."""
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    error = process.stderr.read().decode()
    process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code not in allowed:
        sys.exit("%s\nexit %d: %s" % (" ".join(args), code, error))
    return seconds, usage.ru_maxrss / 1024.0  # ru_maxrss is in kB on Linux
