#!/usr/bin/env python3
"""verify --forks against a plain verify --jobs 1 of the same lines.

Generates the benchmark ledger (bench_gen_ledger: one chain), then times the
two commands alternately, several times each, and prints the best time of
each and their ratio. A walk as a tree of chains does, per entry, a plain
walk's work plus one lookup and one insert in its window of signatures.

  bench/forks.py --generator build/default/bench/bench_gen_ledger \\
                 --cli build/default/tools/quorvel-ledger [--entries N] [--reps R]
"""

import argparse
import os
import subprocess
import tempfile
import time


def best_time(command, reps):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            raise SystemExit("{} failed: {}".format(command, done.stderr.decode()))
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--generator", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--reps", type=int, default=7)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        ledger = os.path.join(directory, "bench.jsonl")
        subprocess.run([args.generator, ledger, str(args.entries)], check=True)
        plain = [args.cli, "verify", "--jobs", "1", "--quiet", ledger]
        forks = [args.cli, "verify", "--forks", "--quiet", ledger]
        best_plain, best_forks = float("inf"), float("inf")
        # Alternated, so that a change in the machine's load falls on both.
        for _ in range(args.reps):
            best_plain = min(best_plain, best_time(plain, 1))
            best_forks = min(best_forks, best_time(forks, 1))
    print("entries {}: verify --jobs 1 {:.3f} s, verify --forks {:.3f} s, ratio {:.3f}".format(
        args.entries, best_plain, best_forks, best_forks / best_plain))


if __name__ == "__main__":
    main()
