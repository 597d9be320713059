#!/usr/bin/env python3
"""Runs several commands in turns, pass after pass, and prints one JSON object per command, in
the order given: its median wall time, user and system time in seconds, with the number of
runs. (Not its peak memory: a child spawned from Python reports Python's own as its maximum
resident set; bench/harness_workers.sh asks GNU time.)

hyperfine times all runs of one command before the next, so a neighbour that wakes up during
them lands on one side only. Here every pass runs each command once, in an order that turns from
pass to pass, so a drift of the machine lands on every command alike. Each run's standard output
goes into a pipe that is read to its end, as under a CI runner; a run that fails stops the
benchmark.

usage: interleaved_runs.py [--passes N] COMMAND...   (each COMMAND one shell-quoted string)
"""
import argparse
import json
import os
import shlex
import statistics
import sys
import time


def timed_run(argv):
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                        (os.POSIX_SPAWN_DUP2, write_end, 1)])
    os.close(write_end)
    while os.read(read_end, 1 << 16):
        pass
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(read_end)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"interleaved_runs.py: `{shlex.join(argv)}` failed")
    return elapsed, usage.ru_utime, usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--passes", type=int, default=30, help="runs of each command")
    parser.add_argument("commands", nargs="+")
    arguments = parser.parse_args()
    commands = [shlex.split(command) for command in arguments.commands]
    runs = [[] for _ in commands]
    for number in range(arguments.passes):
        # Each command starts a pass in turn, and every other pass goes the other way round.
        shift = number % len(commands)
        order = list(range(len(commands)))
        order = order[shift:] + order[:shift]
        if number % 2 == 1:
            order.reverse()
        for index in order:
            runs[index].append(timed_run(commands[index]))
    for command, measured in zip(arguments.commands, runs):
        wall, user, system = zip(*measured)
        print(json.dumps({
            "command": command,
            "runs": len(measured),
            "wall": statistics.median(wall),
            "user": statistics.median(user),
            "system": statistics.median(system),
        }))


if __name__ == "__main__":
    main()
