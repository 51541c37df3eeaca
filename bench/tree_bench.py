#!/usr/bin/env python3
"""mdsum -r over a tree of small files against the read floor (read_floor)
and against find | xargs md5sum / nettle-hash, whole processes, page-cached.

Each repetition runs every command of a pair right after the other (in
alternating order), so a loaded machine moves both alike; a ratio is the
median of the per-repetition ratios, with its spread (lowest and highest).

    python3 bench/tree_bench.py --mdsum build/bench/bin/mdsum --floor build/bench/bin/read_floor \
        --tree /tmp/tree [--baseline OLD/mdsum] [--big /tmp/big] [--reps 11]

The tree is made by --make-tree (100 directories of 1,000 files of 4 KiB)
when it does not exist; --big likewise (256 files of 1 MiB).
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time


def make_tree(root, dirs, per, size):
    os.makedirs(root, exist_ok=True)
    for d in range(dirs):
        path = os.path.join(root, "d%03d" % d)
        os.makedirs(path, exist_ok=True)
        for f in range(per):
            with open(os.path.join(path, "f%04d" % f), "wb") as out:
                out.write(os.urandom(size))


def run(cmd, shell=False):
    """Wall and CPU seconds (user + system of the children) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, shell=shell, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def pair(name, a, b, reps):
    """Runs a and b back to back reps times; prints their medians and a/b."""
    walls_a, walls_b, cpus_a, ratios = [], [], [], []
    for r in range(reps):
        order = [(0, a), (1, b)] if r % 2 == 0 else [(1, b), (0, a)]
        got = {}
        for i, (cmd, shell) in order:
            got[i] = run(cmd, shell)
        walls_a.append(got[0][0])
        cpus_a.append(got[0][1])
        walls_b.append(got[1][0])
        ratios.append(got[0][0] / got[1][0])
    print("| %s | %.3f s | %.2f s | %.3f s | %.2fx | %.2f-%.2f |" % (
        name, statistics.median(walls_a), statistics.median(cpus_a), statistics.median(walls_b),
        statistics.median(ratios), min(ratios), max(ratios)), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mdsum", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--baseline", help="an older mdsum to compare with")
    ap.add_argument("--big", help="a directory of big files for the no-slower check")
    ap.add_argument("--reps", type=int, default=11)
    ap.add_argument("--only", help="run only the rows whose name holds this")
    args = ap.parse_args()
    if not os.path.isdir(args.tree):
        make_tree(args.tree, 100, 1000, 4096)
    if args.big and not os.path.isdir(args.big):
        make_tree(args.big, 1, 256, 1 << 20)
    n = len(os.sched_getaffinity(0))
    with open("/proc/cpuinfo") as f:
        info = f.read()
    field = lambda key: next((l.split(":", 1)[1].strip() for l in info.splitlines() if l.startswith(key)), "?")
    print("CPU: %s, family %s, model %s; %d processors; load %s" % (
        field("model name"), field("cpu family"), field("model\t"), n, os.getloadavg()))
    m, t, fl = args.mdsum, args.tree, args.floor
    subprocess.run([fl, t], check=True, stdout=subprocess.DEVNULL)  # into the page cache
    xargs = "find %s -type f -print0 | xargs -0 -P %d %s >/dev/null"
    rows = [
        ("mdsum -a md5 -r -j 1 / floor -j 1", [m, "-a", "md5", "-r", "-j", "1", t], [fl, t]),
        ("mdsum -a md5 -r -j 0 / floor -j 0", [m, "-a", "md5", "-r", "-j", "0", t], [fl, "-j", "0", t]),
        ("mdsum -a md5 -r -j 0 / floor -j 0 --shared-table", [m, "-a", "md5", "-r", "-j", "0", t],
         [fl, "-j", "0", "--shared-table", t]),
        ("mdsum -a md5 -r -j 0 / xargs -P N md5sum", [m, "-a", "md5", "-r", "-j", "0", t],
         (xargs % (t, n, "md5sum"), True)),
        ("mdsum -a md2 -r -j 0 / xargs -P N nettle-hash -a md2", [m, "-a", "md2", "-r", "-j", "0", t],
         (xargs % (t, n, "nettle-hash -a md2"), True)),
        ("mdsum -a md5 -r -j 4 / floor -j 4", [m, "-a", "md5", "-r", "-j", "4", t], [fl, "-j", "4", t]),
    ]
    if args.baseline:
        b = args.baseline
        rows += [
            ("mdsum -a md5 -r -j 1 / baseline", [m, "-a", "md5", "-r", "-j", "1", t], [b, "-a", "md5", "-r", "-j", "1", t]),
            ("mdsum -a md5 -r -j 0 / baseline", [m, "-a", "md5", "-r", "-j", "0", t], [b, "-a", "md5", "-r", "-j", "0", t]),
        ]
        if args.big:
            files = sorted(os.path.join(args.big, "d000", f) for f in os.listdir(os.path.join(args.big, "d000")))
            rows += [
                ("big: mdsum -a md5 -j 1 / baseline", [m, "-a", "md5", "-j", "1"] + files, [b, "-a", "md5", "-j", "1"] + files),
                ("big: mdsum -a md2 -j 1 / baseline", [m, "-a", "md2", "-j", "1"] + files, [b, "-a", "md2", "-j", "1"] + files),
            ]
    print("| run / peer | wall | CPU | peer's wall | ratio (median) | spread |")
    print("|---|---|---|---|---|---|")
    for name, a, b in rows:
        if args.only and args.only not in name:
            continue
        a = (a, False) if isinstance(a, list) else a
        b = (b, False) if isinstance(b, list) else b
        pair(name, a, b, args.reps)


if __name__ == "__main__":
    sys.exit(main())
