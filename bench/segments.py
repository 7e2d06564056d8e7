#!/usr/bin/python3
"""verify --segments against plain verify of the same bytes, and a gzip ledger against zcat.

  /usr/bin/python3 bench/segments.py BUILD_DIR [--entries N] [--jobs J] [--reps R]

Generates the benchmarks' ledger (bench_gen_ledger, seed 42), splits it at line
boundaries into 4 segments of about equal size, and times, alternating the two
sides of each pair so that the machine's load falls on both: `verify --jobs J`
of the whole file against `verify --segments --jobs J` of the 4 segments; and
`verify` of the ledger gzip-compressed against `zcat` of it to /dev/null (the
least work reading a gzip file needs). Prints the medians and their ratio.
"""

import argparse
import gzip
import os
import statistics
import subprocess
import tempfile
import time


def timed(command, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=stdout)
    return time.perf_counter() - start


def pair(first, second, reps):
    a, b = [], []
    for _ in range(reps):
        a.append(first())
        b.append(second())
    return statistics.median(a), statistics.median(b)


def split(path, parts, directory):
    data = open(path, "rb").read()
    cuts = [0]
    for k in range(1, parts):
        cuts.append(data.index(b"\n", len(data) * k // parts) + 1)
    cuts.append(len(data))
    names = []
    for k in range(parts):
        name = os.path.join(directory, "segment{}.jsonl".format(k))
        with open(name, "wb") as out:
            out.write(data[cuts[k]:cuts[k + 1]])
        names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "quorvel-ledger")
    with tempfile.TemporaryDirectory() as directory:
        whole = os.path.join(directory, "ledger.jsonl")
        subprocess.run([os.path.join(args.build, "bench", "bench_gen_ledger"), whole,
                        str(args.entries), "42"], check=True)
        segments = split(whole, 4, directory)
        packed = whole + ".gz"
        with open(whole, "rb") as plain, gzip.open(packed, "wb", compresslevel=6) as out:
            out.write(plain.read())
        jobs = ["--jobs", str(args.jobs)]
        plain_time, segments_time = pair(lambda: timed([tool, "verify", *jobs, whole]),
                                         lambda: timed([tool, "verify", "--segments", *jobs,
                                                        *segments]), args.reps)
        print("{} entries, {} MB; jobs {}".format(args.entries, os.path.getsize(whole) >> 20,
                                                  args.jobs))
        print("verify whole: {:.3f} s   verify --segments (4): {:.3f} s   ratio {:.3f}".format(
            plain_time, segments_time, segments_time / plain_time))
        zcat_time, gzip_time = pair(lambda: timed(["zcat", packed]),
                                    lambda: timed([tool, "verify", *jobs, packed]), args.reps)
        print("zcat: {:.3f} s   verify of the .gz: {:.3f} s   ratio {:.3f}".format(
            zcat_time, gzip_time, gzip_time / zcat_time))


if __name__ == "__main__":
    main()
