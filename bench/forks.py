#!/usr/bin/env python3
"""verify --forks against a plain verify --jobs 1 of the same lines.

Generates the benchmark ledger (bench_gen_ledger: one chain), then times the
two commands alternately, several times each, and prints the best time of
each and their ratio. With --writers K it also times verify --forks on a file
of as many entries that K writers wrote, their K chains (from the generator,
one seed each) interleaved line by line, where every entry links back past
the others' and so is looked up in the window.

  bench/forks.py --generator build/default/bench/bench_gen_ledger \\
                 --cli build/default/tools/quorvel-ledger [--entries N] [--reps R] [--writers K]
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
    parser.add_argument("--writers", type=int, default=0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        ledger = os.path.join(directory, "bench.jsonl")
        subprocess.run([args.generator, ledger, str(args.entries)], check=True)
        plain = [args.cli, "verify", "--jobs", "1", "--quiet", ledger]
        forks = [args.cli, "verify", "--forks", "--quiet", ledger]
        forked = [args.cli, "verify", "--forks", "--quiet", interleaved(args, directory)] \
            if args.writers > 1 else None
        best_plain, best_forks, best_forked = float("inf"), float("inf"), float("inf")
        # Alternated, so that a change in the machine's load falls on all.
        for _ in range(args.reps):
            best_plain = min(best_plain, best_time(plain, 1))
            best_forks = min(best_forks, best_time(forks, 1))
            if forked:
                best_forked = min(best_forked, best_time(forked, 1))
    print("entries {}: verify --jobs 1 {:.3f} s, verify --forks {:.3f} s, ratio {:.3f}".format(
        args.entries, best_plain, best_forks, best_forks / best_plain))
    if forked:
        print("{} writers interleaved: verify --forks {:.3f} s, ratio {:.3f}".format(
            args.writers, best_forked, best_forked / best_plain))


def interleaved(args, directory):
    """A ledger of K chains from the genesis, their lines taken in turn."""
    chains = []
    for seed in range(1, args.writers + 1):
        path = os.path.join(directory, "chain{}.jsonl".format(seed))
        subprocess.run([args.generator, path, str(args.entries // args.writers), str(seed)],
                       check=True)
        with open(path, "rb") as chain:
            chains.append(chain.read().splitlines(keepends=True))
    path = os.path.join(directory, "forked.jsonl")
    with open(path, "wb") as out:
        for row in zip(*chains):
            out.writelines(row)
    return path


if __name__ == "__main__":
    main()
