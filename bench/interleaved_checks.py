#!/usr/bin/env python3
"""Times one `hook-check` of each of several vorn programs in turn, pass after pass, and prints
each program's median time in seconds, a line each, in the order given.

hyperfine times all runs of one command before the next, so a drift of the machine between them
(another process, the file system's journal) lands on one side only. Here every pass runs each
program once, in an order that turns from pass to pass, so a drift lands on both alike; and each
program runs from several copies of its file, since where a program's file lies in memory moves
its time by a few percent. Before each run the perch is put back as the template leaves it (the
spool copied and flushed to disk, the pending marker made), and the run's output is read from a
pipe, as a host reads it; a run that shows nothing stops the benchmark.

The environment must name the agent's session and home (bench/common.sh, prepare_bench_perch).

usage: interleaved_checks.py --template SPOOL --perch DIR [--runs N] [--copies K] PROGRAM...
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time


def flush(path):
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def timed_check(program, template, perch):
    spool = os.path.join(perch, "spool.db")
    shutil.copyfile(template, spool)
    open(os.path.join(perch, ".has-messages"), "w").close()
    flush(spool)
    flush(perch)
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(program, [program, "hook-check"], os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_DUP2, write_end, 1)])
    os.close(write_end)
    shown = 0
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        shown += len(chunk)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(read_end)
    if shown == 0 or os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"interleaved_checks.py: {program} hook-check showed nothing")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--template", required=True)
    parser.add_argument("--perch", required=True)
    parser.add_argument("--runs", type=int, default=300, help="runs of each program")
    parser.add_argument("--copies", type=int, default=2, help="copies of each program's file")
    parser.add_argument("programs", nargs="+")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        copies = []
        for index, program in enumerate(arguments.programs):
            for copy in range(arguments.copies):
                path = os.path.join(scratch, f"program-{index}-{copy}")
                shutil.copy2(program, path)
                copies.append((index, path))
        times = [[] for _ in arguments.programs]
        passes = -(-arguments.runs // arguments.copies)
        for number in range(passes):
            for index, path in (copies if number % 2 == 0 else reversed(copies)):
                times[index].append(timed_check(path, arguments.template, arguments.perch))
        for program_times in times:
            print(f"{statistics.median(program_times):.9f}")


if __name__ == "__main__":
    main()
