"""verify --all against plain verify, same file, same jobs.

Two ledgers of N entries: an intact one, and the same with one payload byte
changed in an entry near the start (its tenth line), so that plain verify stops
there and --all walks on to the end. Each round times, for every number of
jobs, plain verify and verify --all on both files (the ledgers are read once
first, so that every run reads them from the cache); the medians over the
rounds and these ratios are printed:

  all/plain (intact)         --all costs nothing on an intact ledger
  all(broken)/plain(intact)  --all on an early break walks the file once, as
                             plain verify of an intact file does
  all/plain (broken)         what --all adds on that file: the whole walk

  /usr/bin/python3 bench/all_breaks.py --cli build/default/tools/quorvel-ledger \\
      --generator build/default/bench/bench_gen_ledger [--entries N] [--rounds R] [--jobs 1,2]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time


def timed(args):
    start = time.perf_counter()
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1):
        raise SystemExit("{} exited {}".format(" ".join(args), done.returncode))
    return elapsed


def break_near_start(source, target):
    with open(source, "rb") as text:
        data = bytearray(text.read())
    at = 0
    for _ in range(9):
        at = data.index(b"\n", at) + 1
    payload = data.index(b'"payload":"', at) + len(b'"payload":"')
    data[payload] = ord("Z") if data[payload] != ord("Z") else ord("Y")
    with open(target, "wb") as out:
        out.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", default="1,2")
    args = parser.parse_args()
    jobs_list = [int(jobs) for jobs in args.jobs.split(",")]
    with tempfile.TemporaryDirectory() as directory:
        intact = os.path.join(directory, "intact.jsonl")
        broken = os.path.join(directory, "broken.jsonl")
        subprocess.run([args.generator, intact, str(args.entries), "1"], check=True)
        break_near_start(intact, broken)
        for path in (intact, broken):
            with open(path, "rb") as text:
                while text.read(1 << 24):
                    pass
        times = {}
        for _ in range(args.rounds):
            for jobs in jobs_list:
                for name, path in (("intact", intact), ("broken", broken)):
                    for mode, extra in (("plain", []), ("all", ["--all"])):
                        run = [args.cli, "verify", "--quiet", "--jobs", str(jobs)] + extra + [path]
                        times.setdefault((jobs, name, mode), []).append(timed(run))
        size = os.path.getsize(intact)
        print("verify --all vs plain verify: {} entries, {:.0f} MB, {} rounds (medians, s)".format(
            args.entries, size / 1e6, args.rounds))
        print("{:>4}  {:>13} {:>13} {:>13} {:>13}  {:>17} {:>25} {:>18}".format(
            "jobs", "plain intact", "all intact", "plain broken", "all broken",
            "all/plain intact", "all(broken)/plain(intact)", "all/plain broken"))
        for jobs in jobs_list:
            median = {key[1:]: statistics.median(value) for key, value in times.items()
                      if key[0] == jobs}
            print("{:>4}  {:>13.3f} {:>13.3f} {:>13.3f} {:>13.3f}  {:>17.2f} {:>25.2f} {:>18.1f}".format(
                jobs, median[("intact", "plain")], median[("intact", "all")],
                median[("broken", "plain")], median[("broken", "all")],
                median[("intact", "all")] / median[("intact", "plain")],
                median[("broken", "all")] / median[("intact", "plain")],
                median[("broken", "all")] / median[("broken", "plain")]))


if __name__ == "__main__":
    main()
