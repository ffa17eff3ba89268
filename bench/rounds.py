#!/usr/bin/env python3
"""Times commands in interleaved rounds, for bench/compare.

Reads cases from standard input, one per line, fields split by tabs:
    NAME  ROUNDS  BYTES  LABEL=COMMAND  LABEL=COMMAND ...
The first command of a case is its baseline. Each round runs every command
of the case once, starting with a different one each round, so that other
load on the machine falls on all of them alike. For each command the output
has the median wall time, the median over the rounds of its time divided by
the baseline's in the same round, the peak resident set, and the lower and
upper quartiles of the ratio (how much it moved from round to round). Rows
go to the file named by the first argument, tab-separated:
    NAME  BYTES  LABEL  MEDIAN_SECONDS  MEDIAN_RATIO  PEAK_RSS_KIB  RATIO_Q1  RATIO_Q3
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    """Wall seconds of `sh -c command`."""
    start = time.perf_counter()
    pid = os.posix_spawn("/bin/sh", ["sh", "-c", command], os.environ)
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    return seconds


def peak_rss(command):
    """Peak resident KiB of the command's program, the largest of three runs.

    GNU time reports it for the program it starts itself; a count taken from
    here would include this interpreter's own pages, which a started program
    inherits in its peak until it replaces its image.
    """
    args = ["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr", "sh", "-c", "exec " + command]
    best = 0
    for _ in range(3):
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              check=True, text=True)
        best = max(best, int(done.stderr.strip().splitlines()[-1]))
    return best


def measure(name, rounds, size, commands, out):
    times = [[] for _ in commands]
    for command in commands:  # a warm-up run of each
        run_once(command[1])
    for r in range(rounds):
        for k in range(len(commands)):
            i = (r + k) % len(commands)
            times[i].append(run_once(commands[i][1]))
    for i, (label, _) in enumerate(commands):
        ratios = [t / base for t, base in zip(times[i], times[0])]
        quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
        out.write(f"{name}\t{size}\t{label}\t{statistics.median(times[i])}\t"
                  f"{statistics.median(ratios)}\t{peak_rss(commands[i][1])}\t"
                  f"{quartiles[0]}\t{quartiles[2]}\n")
    out.flush()
    print(f"measured {name} ({rounds} rounds)", file=sys.stderr)


def main():
    with open(sys.argv[1], "w") as out:
        for line in sys.stdin:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            commands = [tuple(f.split("=", 1)) for f in fields[3:]]
            measure(fields[0], int(fields[1]), int(fields[2]), commands, out)


main()
