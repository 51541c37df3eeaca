#!/usr/bin/env python3
"""Builds the benchmarks, runs them and mdsum's timings, and prints the results
table; with --readme (the default) the table also replaces the results section
of bench/README.md (the block of the machine that ran it).

Every figure is a median over repetitions in one run, and every ratio is the
median of the per-repetition ratios against a peer measured right next to it,
so a shared, noisy machine moves both sides alike. A repetition is one pass of
digest_bench over its whole list, every other pass in reverse order.

    python3 bench/run.py                 # everything, about 12 minutes
    python3 bench/run.py --quick         # a smoke run: tiny sizes, one repetition
    python3 bench/run.py --md2-level=sse4.1   # MD2 lane kernels up to SSE4.1 only
    python3 bench/run.py --multi-only    # -a md2,md4,md5 against three runs, alone

The i686 part builds MD2.dll (the win32 preset) and a small timing host with
mingw-w64 and runs them under wine; it is skipped, with the reason in the
table, where either is missing.
"""
import argparse
import datetime
import json
import os
import platform
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
BIN = os.path.join(BUILD, "bin")
README = os.path.join(ROOT, "bench", "README.md")
ANCHOR = "<!-- results: one block per machine, kept when another machine runs -->"
SIZES = [64, 1024, 64 * 1024, 1024 * 1024]
MD2_TARGET_SIZES = [1024, 64 * 1024, 1024 * 1024]
# The bare chain kernels of bench/MD2Floor.h: one step a lookup, then two.
FLOORS = ["barrier", "copy", "plain", "chase", "pair-plain", "pair", "pair-fetch"]
WIN32_BUILD = os.path.join(ROOT, "build", "win32")
WIN32_BENCH = os.path.join(BUILD, "win32", "win32_bench.exe")
MB = 1e6  # throughput is reported in MB/s of 10^6 bytes
LOAD = os.getloadavg()


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def build(jobs):
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "-j", str(jobs)], cwd=ROOT, check=True)


def pinned(cmd, cpu):
    return (["taskset", "-c", str(cpu)] + cmd) if cpu is not None else cmd


# ---- Google Benchmark part ------------------------------------------------------

def run_digest_bench(args):
    """Runs the whole list once per repetition, every other pass backwards; returns
    name -> {repetition: bytes per second}. Only the first pass checks agreement."""
    runs = {}
    for rep in range(args.repetitions):
        out = os.path.join(BUILD, f"digest_bench.{rep}.json")
        cmd = [os.path.join(BIN, "digest_bench"), f"--file_mib={args.file_mib}",
               f"--benchmark_min_time={args.min_time}",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
        if rep % 2:
            cmd.append("--reverse")
        if rep:
            cmd.append("--no_check")
        if args.filter:
            cmd.append(f"--benchmark_filter={args.filter}")
        log(f"pass {rep + 1} of {args.repetitions}: " + " ".join(cmd))
        subprocess.run(pinned(cmd, args.cpu), check=True, stdout=sys.stderr)
        with open(out) as f:
            report = json.load(f)
        for b in report["benchmarks"]:
            if b.get("run_type") == "iteration" and "error_occurred" not in b:
                runs.setdefault(b["run_name"], {})[rep] = b["bytes_per_second"]
    return runs


def run_md_lane_bench(args):
    """md_lane_bench once per repetition, its benchmarks in a fresh random order
    each time; returns name -> {repetition: bytes per second} and name -> lanes."""
    runs, lanes = {}, {}
    for rep in range(args.repetitions):
        out = os.path.join(BUILD, f"md_lane_bench.{rep}.json")
        cmd = [os.path.join(BIN, "md_lane_bench"), f"--benchmark_min_time={args.min_time}",
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
        log(f"MD4/MD5 lanes, pass {rep + 1} of {args.repetitions}: " + " ".join(cmd))
        subprocess.run(pinned(cmd, args.cpu), check=True, stdout=sys.stderr)
        with open(out) as f:
            report = json.load(f)
        for b in report["benchmarks"]:
            if b.get("run_type") == "iteration" and "error_occurred" not in b:
                runs.setdefault(b["run_name"], {})[rep] = b["bytes_per_second"]
                if "lanes" in b:
                    lanes[b["run_name"]] = int(b["lanes"])
    return runs, lanes


def md_lane_levels(runs, alg):
    return [lv for lv in ("portable", "sse2", "ssse3", "sse4.1", "avx2", "avx512") if f"lanes/{alg}/{lv}" in runs]


def median_rate(runs, name):
    r = runs.get(name)
    return statistics.median(r.values()) if r else None


def median_ratio(runs, a, b):
    ra, rb = runs.get(a), runs.get(b)
    if not ra or not rb:
        return None
    common = sorted(set(ra) & set(rb))
    return statistics.median(ra[k] / rb[k] for k in common) if common else None


def median_ratio_best(runs, a, names):
    """Median over the passes of a against the fastest of names in that pass."""
    ra = runs.get(a)
    rb = [runs.get(n) or {} for n in names]
    if not ra:
        return None
    ratios = [ra[k] / max(r[k] for r in rb if k in r) for k in sorted(ra) if any(k in r for r in rb)]
    return statistics.median(ratios) if ratios else None


def median_best(runs, names):
    passes = sorted(set().union(*[set(runs.get(n) or {}) for n in names]))
    best = [max(runs[n][k] for n in names if k in (runs.get(n) or {})) for k in passes]
    return statistics.median(best) if best else None


def floor_names(prefix, n):
    return [f"{prefix}/MD2/floor-{f}/{n}" for f in FLOORS]


# ---- the MD2 lane kernels, in memory --------------------------------------------

# Levels lowest first, as lane_bench names them; the targets are against the
# portable kernel in the same repetition.
LANE_LEVELS = ["portable", "ssse3", "sse4.1", "avx2", "avx512"]
LANE_TARGETS = {"ssse3": 1.4, "sse4.1": 2.0, "avx2": 4.0}


def run_lane_bench(args):
    """lane_bench's kernel/LEVEL benchmarks, our single-lane engine and Nettle
    over the same messages, repetitions interleaved at random in one process;
    returns name -> {repetition: bytes per second} and name -> lanes."""
    out = os.path.join(BUILD, "lane_bench.json")
    cmd = [os.path.join(BIN, "lane_bench"), "--benchmark_filter=^(kernel/.*|nettle|single|tail/.*)$",
           f"--benchmark_repetitions={args.repetitions}", "--benchmark_enable_random_interleaving=true",
           f"--benchmark_min_time={args.min_time}", f"--benchmark_out={out}", "--benchmark_out_format=json"]
    if args.md2_level:
        cmd.append(f"--md2_level={args.md2_level}")
    log("MD2 lane kernels: " + " ".join(cmd))
    subprocess.run(pinned(cmd, args.cpu), check=True, stdout=sys.stderr)
    with open(out) as f:
        report = json.load(f)
    runs, lanes = {}, {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "iteration" and "error_occurred" not in b:
            runs.setdefault(b["run_name"], {})[b.get("repetition_index", 0)] = b["bytes_per_second"]
            if "lanes" in b:
                lanes[b["run_name"]] = int(b["lanes"])
    return runs, lanes


# ---- the i686 part: MD2.dll and the engine built with mingw-w64, under wine ----

def wine_env():
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.join(BUILD, "wineprefix"), WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def win32_bench(args, tmp):
    """Returns (runs, status): runs as run_digest_bench's, with the i686 engine
    under engine32/..., the DLL's GetHash as dll/MD2/GetHash and its native
    peers in the same rounds as file/MD2/GetHash and file/MD2/nettle; status is
    None or why the part was skipped."""
    cxx = shutil.which("i686-w64-mingw32-g++-win32") or shutil.which("i686-w64-mingw32-g++")
    wine = shutil.which("wine")
    if not cxx or not wine:
        return {}, "needs mingw-w64 (g++-mingw-w64-i686) and wine; " + ("wine" if cxx else "mingw-w64") + " is missing"
    dll = os.path.join(WIN32_BUILD, "bin", "MD2.dll")
    if not args.no_build:
        subprocess.run(["cmake", "--preset", "win32"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", WIN32_BUILD, "--target", "md2_plugin", "-j", str(args.jobs)],
                       cwd=ROOT, check=True, stdout=sys.stderr)
    if not os.path.exists(dll):
        return {}, f"no {os.path.relpath(dll, ROOT)} (build the win32 preset)"
    # The same flags as the win32 preset's Release build of the DLL.
    os.makedirs(os.path.dirname(WIN32_BENCH), exist_ok=True)
    subprocess.run([cxx, "-std=c++20", "-O3", "-DNDEBUG", "-static", "-I", ROOT,
                    os.path.join(ROOT, "bench", "Win32Bench.cpp"), os.path.join(ROOT, "engines", "MD2.cpp"),
                    os.path.join(ROOT, "engines", "CryptoUtils.cpp"), "-o", WIN32_BENCH], check=True)
    env = wine_env()
    if not os.path.isdir(env["WINEPREFIX"]):
        log("making a wine prefix in " + env["WINEPREFIX"])
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    runs = {}

    def collect(text, rename=lambda name: name, rep=None):
        for line in text.splitlines():
            name, k, rate = line.split()
            r = runs.setdefault(rename(name), {})
            key = int(k) if rep is None else rep
            r[key] = max(r.get(key, 0.0), float(rate))  # several calls in one round: the fastest

    log(f"i686 engine under wine, {args.repetitions} rounds")
    p = subprocess.run(pinned([wine, WIN32_BENCH, "engine", str(args.repetitions)], args.cpu), env=env,
                       check=True, capture_output=True, text=True)
    collect(p.stdout, lambda name: name.replace("engine/", "engine32/", 1))

    path = os.path.join(tmp, "dll-input.bin")
    write_random(path, args.dll_file_mib << 20)
    log(f"MD2.dll GetHash under wine against MD2.so and Nettle, {args.dll_file_mib} MiB file")
    for rep in range(args.repetitions):
        dll_cmd = pinned([wine, WIN32_BENCH, "gethash", wine_path(dll), wine_path(path), "2"], args.cpu)
        out = os.path.join(BUILD, f"digest_bench.file.{rep}.json")
        native_cmd = pinned([os.path.join(BIN, "digest_bench"), f"--file={path}", "--no_check",
                             "--benchmark_filter=^file/MD2/(GetHash|nettle)$", "--benchmark_min_time=0.01",
                             f"--benchmark_out={out}", "--benchmark_out_format=json"], args.cpu)
        for cmd in ([dll_cmd, native_cmd] if rep % 2 == 0 else [native_cmd, dll_cmd]):
            if cmd is dll_cmd:
                p = subprocess.run(cmd, env=env, capture_output=True, text=True)
                if p.returncode != 0:
                    raise SystemExit(f"win32_bench gethash failed ({p.returncode}): {p.stderr.strip()}")
                collect(p.stdout, lambda name: name.replace("file/", "dll/", 1), rep)
            else:
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
                with open(out) as f:
                    for b in json.load(f)["benchmarks"]:
                        if b.get("run_type") == "iteration" and "error_occurred" not in b:
                            runs.setdefault(b["run_name"], {})[rep] = b["bytes_per_second"]
    os.remove(path)
    return runs, None


# ---- mdsum part -----------------------------------------------------------------

def timed(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def interleaved(cmds, reps):
    """Runs each command once per round after a warm-up, every other round in
    reverse order."""
    for c in cmds:
        timed(c)
    times = [[] for _ in cmds]
    for r in range(reps):
        order = list(enumerate(cmds))
        for i, c in (order if r % 2 == 0 else reversed(order)):
            times[i].append(timed(c))
    return times


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 22)
            f.write(os.urandom(n))
            left -= n


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def mdsum_bench(args, tmp):
    mdsum = args.mdsum or os.path.join(BIN, "mdsum")
    res = {"cores": cores()}
    probe = os.path.join(tmp, "probe")
    with open(probe, "wb") as f:
        f.write(b"abc")
    p = subprocess.run([mdsum, "-a", "md5", "-j", "1", probe], capture_output=True, text=True)
    expected = "900150983cd24fb0d6963f7d28e17f72"
    if p.returncode != 0 or expected not in p.stdout:
        res["skipped"] = ("this mdsum does not take `-a md5 -j N` (exit %d: %s)"
                          % (p.returncode, (p.stderr or p.stdout).strip().splitlines()[0] if (p.stderr or p.stdout).strip() else ""))
        return res
    reps = args.repetitions

    # 64 files of 4 MiB: all cores against one.
    n_files, file_mib = (8, 1) if args.quick else (64, 4)
    files = []
    for i in range(n_files):
        files.append(os.path.join(tmp, f"part{i:02d}.bin"))
        write_random(files[-1], file_mib << 20)
    log(f"mdsum -j 0 against -j 1 over {n_files} files of {file_mib} MiB")
    res["load"] = os.getloadavg()[0]
    t0, t1 = interleaved([[mdsum, "-a", "md5", "-j", "0"] + files, [mdsum, "-a", "md5", "-j", "1"] + files], reps)
    res["files"] = (n_files, file_mib)
    res["j0"], res["j1"] = statistics.median(t0), statistics.median(t1)
    res["speedup"] = statistics.median(b / a for a, b in zip(t0, t1))
    for f in files:
        os.remove(f)

    # One 256 MiB file: mdsum -a md5 against md5sum.
    big_mib = 16 if args.quick else 256
    big = os.path.join(tmp, "big.bin")
    write_random(big, big_mib << 20)
    log(f"mdsum -a md5 against md5sum over {big_mib} MiB")
    tm, tc = interleaved([[mdsum, "-a", "md5", big], ["md5sum", big]], reps)
    res["big_mib"] = big_mib
    res["mdsum_md5"], res["md5sum"] = statistics.median(tm), statistics.median(tc)
    res["vs_md5sum"] = statistics.median(c / m for m, c in zip(tm, tc))
    res.update(multi_bench(mdsum, big, reps))
    res["fast"] = multi_bench(mdsum, big, reps, ("md4", "md5"))
    os.remove(big)

    # One 1 GiB file: peak resident memory.
    gib_mib = 32 if args.quick else 1024
    huge = os.path.join(tmp, "huge.bin")
    write_random(huge, gib_mib << 20)
    log(f"peak RSS of mdsum -a md5 over {gib_mib} MiB")
    gnu_time = shutil.which("time", path="/usr/bin") or "/usr/bin/time"
    p = subprocess.run([gnu_time, "-f", "%M", mdsum, "-a", "md5", huge], capture_output=True, text=True, check=True)
    res["rss_mib"] = gib_mib
    res["rss_kib"] = int(p.stderr.strip().splitlines()[-1])
    os.remove(huge)
    res.update(tree_bench(mdsum, tmp, 2000 if args.quick else 100_000, reps))
    res.update(long_line_bench(mdsum, tmp, (1, 2) if args.quick else (16, 32, 64)))
    return res


def sorted_lines(text):
    return b"\n".join(sorted(text.split(b"\n")))


def tree_bench(mdsum, tmp, n_files, reps):
    """mdsum -r over a tree of small files against find | sort | xargs md5sum;
    both print the same lines once sorted by name."""
    tree = os.path.join(tmp, "tree")
    per_dir = 1000
    for i in range(n_files):
        d = os.path.join(tree, f"d{i // per_dir:03d}")
        if i % per_dir == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i % per_dir:04d}"), "wb") as f:
            f.write(os.urandom(64 + i % 4000))
    log(f"mdsum -r against find | sort -z | xargs -0 md5sum over {n_files} small files")
    walk = [mdsum, "-a", "md5", "-r", "-j", "0", "tree"]
    pipeline = ["sh", "-c", "find tree -type f -print0 | sort -z | xargs -0 md5sum"]
    ours = subprocess.run(walk, cwd=tmp, capture_output=True, check=True).stdout
    theirs = subprocess.run(pipeline, cwd=tmp, capture_output=True, check=True).stdout
    same = sorted_lines(ours) == sorted_lines(theirs) and ours.count(b"\n") == n_files
    timed_in = lambda cmd: ["sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", tmp] + cmd
    tw, tp = interleaved([timed_in(walk), timed_in(pipeline)], reps)
    shutil.rmtree(tree)
    return {"tree_files": n_files, "tree_same": same, "tree_mdsum": statistics.median(tw),
            "tree_find": statistics.median(tp), "tree_ratio": statistics.median(p / w for w, p in zip(tw, tp))}


def long_line_bench(mdsum, tmp, sizes_mib):
    """mdsum -c and md5sum -c over a list of one line without a newline:
    time and peak memory should grow linearly with the line."""
    gnu_time = shutil.which("time", path="/usr/bin") or "/usr/bin/time"
    rows = []
    path = os.path.join(tmp, "line.list")
    for mib in sizes_mib:
        with open(path, "wb") as f:
            f.write(b"a" * (mib << 20))
        row = [mib]
        for tool in ([mdsum, "-a", "md5"], ["md5sum"]):
            runs = []
            for _ in range(3):
                p = subprocess.run([gnu_time, "-f", "%e %M"] + tool + ["-c", path], capture_output=True, text=True)
                secs, kib = p.stderr.strip().splitlines()[-1].split()
                runs.append((float(secs), int(kib)))
            row.append(min(runs))
        rows.append(row)
    os.remove(path)
    return {"long_lines": rows}


def multi_bench(mdsum, big, reps, algorithms=("md2", "md4", "md5")):
    """-a md2,md4,md5 (one read) against one mdsum run per algorithm, over the
    same page-cached file; the lines must be the same."""
    one = [mdsum, "-a", ",".join(algorithms), big]
    three = ["sh", "-c", " && ".join(f'"$0" --tag -a {a} "$1"' for a in algorithms), mdsum, big]
    if subprocess.run(one, capture_output=True, check=True).stdout != \
            subprocess.run(three, capture_output=True, check=True).stdout:
        raise SystemExit("mdsum -a md2,md4,md5 differs from three separate runs")
    log(f"mdsum -a {','.join(algorithms)} against {len(algorithms)} mdsum runs over {os.path.getsize(big) >> 20} MiB")
    cpu_times = {0: [], 1: []}

    def run_counted(i, cmd):
        # CPU seconds (user + system) of the command and its children: the
        # work done, which other load on a shared machine moves less than the
        # elapsed time.
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        elapsed = timed(cmd)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu_times[i].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
        return elapsed

    for i, c in enumerate((one, three)):
        run_counted(i, c)  # warm-up
    cpu_times = {0: [], 1: []}
    t1, t3 = [], []
    for r in range(reps):
        for i in ((0, 1) if r % 2 == 0 else (1, 0)):
            (t1 if i == 0 else t3).append(run_counted(i, one if i == 0 else three))
    c1, c3 = cpu_times[0], cpu_times[1]
    return {"multi_one": statistics.median(t1), "multi_three": statistics.median(t3),
            "multi_ratio": statistics.median(a / b for a, b in zip(t1, t3)),
            "multi_cpu_one": statistics.median(c1), "multi_cpu_three": statistics.median(c3),
            "multi_cpu_ratio": statistics.median(a / b for a, b in zip(c1, c3))}


def multi_only(args):
    """Only the several-algorithm measurement, printed as its table rows."""
    mdsum = args.mdsum or os.path.join(BIN, "mdsum")
    with tempfile.TemporaryDirectory(prefix="mdsum-bench-") as tmp:
        big = os.path.join(tmp, "big.bin")
        big_mib = 16 if args.quick else 256
        write_random(big, big_mib << 20)
        md = multi_bench(mdsum, big, args.repetitions)
        md["fast"] = multi_bench(mdsum, big, args.repetitions, ("md4", "md5"))
    print(f"### {cpu()}\n")
    print(f"- Load average (1 min) before / after: {LOAD[0]:.2f} / {os.getloadavg()[0]:.2f}; "
          f"{args.repetitions} interleaved repetitions, medians\n")
    print("| Measurement | Result |\n|---|---|")
    print(multi_row(md, big_mib))
    print(multi_row(md["fast"], big_mib, ("md4", "md5")))
    print(f"| `-a md2,md4,md5` < 1.00 × three runs (CPU time) | {md['multi_cpu_ratio']:.3f} | "
          f"{verdict(md['multi_cpu_ratio'], 1.0, False)} |")


def multi_row(md, big_mib, algorithms=("md2", "md4", "md5")):
    runs = ", ".join(f"`-a {a}`" for a in algorithms)
    return (f"| `-a {','.join(algorithms)}` vs {len(algorithms)} runs ({runs}), {big_mib} MiB | "
            f"elapsed {md['multi_one']:.3f} s vs {md['multi_three']:.3f} s (ratio {md['multi_ratio']:.3f}); "
            f"CPU {md['multi_cpu_one']:.3f} s vs {md['multi_cpu_three']:.3f} s (ratio {md['multi_cpu_ratio']:.3f}) |")


# ---- many files as whole processes ---------------------------------------------

def run_timed(cmd, cwd=None, stdin=None):
    """Wall, user and system seconds of one run, its output thrown away."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    p.stdin.write(stdin or b"")
    p.stdin.close()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if status != 0:
        raise SystemExit(f"{cmd[0]} failed (wait status {status})")
    return wall, usage.ru_utime, usage.ru_stime


def digests(cmd, cwd):
    """The digest of each line a digest tool prints, in order: md5sum's and
    mdsum's "<digest>  <name>" or nettle-hash's "<name>: <hex in groups>"."""
    out = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, check=True).stdout.splitlines()
    if cmd[0].endswith("nettle-hash"):
        return ["".join(line.rsplit(": ", 1)[1].split()[:-1]) for line in out]  # "... md2" ends the line
    return [line.split("  ", 1)[0] for line in out]


def syscalls_per_file(cmd, cwd, n_files):
    """strace -c -f's count of each file system call per file, or None without strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile("r", prefix="strace-") as f:
        p = subprocess.run(["strace", "-f", "-c", "-o", f.name] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if p.returncode != 0:
            return None
        counts = {}
        for line in f.read().splitlines():
            cols = line.split()
            if len(cols) >= 5 and cols[-1].isidentifier() and cols[3].isdigit():
                counts[cols[-1]] = int(cols[3])
    names = {"newfstatat": "stat", "fstat": "stat", "statx": "stat", "stat": "stat", "openat": "openat",
             "read": "read", "close": "close", "fadvise64": "fadvise", "lseek": "lseek", "write": "write"}
    per = {}
    for k, v in counts.items():
        if k in names:
            per[names[k]] = per.get(names[k], 0) + v / n_files
    return per


def lone_lane_rows(args, mdsum):
    """One large file digested beside three tiny ones, so that at the end its
    lane is the batch's only busy one, against the same file alone (the
    one-stream path)."""
    L = ["", "One large file among three of 1 byte (lanes; at the end its lane is the only busy one) "
         "against the same file alone (one stream):", "",
         "| Algorithm | File | among three tiny, s | alone, s | alone / among |", "|---|---|---|---|---|"]
    for alg, size in (("md2", 8 << 20), ("md4", 64 << 20), ("md5", 64 << 20)):
        with tempfile.TemporaryDirectory(prefix="mdsum-lone-") as tmp:
            with open(os.path.join(tmp, "big"), "wb") as f:
                f.write(os.urandom(size))
            for t in ("t1", "t2", "t3"):
                with open(os.path.join(tmp, t), "wb") as f:
                    f.write(b"x")
            among, alone = [mdsum, "-a", alg, "big", "t1", "t2", "t3"], [mdsum, "-a", alg, "big"]
            if digests(among, tmp)[0] != digests(alone, tmp)[0]:
                raise SystemExit(f"lone lane: the {alg} digests of big disagree")
            log(f"{alg}: a {size_name(size)} file among three tiny ones against alone")
            a, b = [], []
            for r in range(max(args.repetitions, 3)):
                for k in ((0, 1) if r % 2 == 0 else (1, 0)):
                    (a if k == 0 else b).append(run_timed([among, alone][k], tmp)[0])
        L.append(f"| {alg.upper()} | {size_name(size)} | {statistics.median(a):.3f} | {statistics.median(b):.3f} | "
                 f"{statistics.median(y / x for x, y in zip(a, b)):.2f} |")
    return L


def many_files_report(args):
    """mdsum over many page-cached files, whole processes, against the peers
    digesting the same files: rounds interleaved, every other one reversed;
    medians of the per-round ratios. Returns the section's markdown, or None
    when skipped. --quick only checks that the digests agree."""
    mdsum = args.mdsum or os.path.join(BIN, "mdsum")
    nettle = shutil.which("nettle-hash")
    if args.no_mdsum:
        return None
    n = cores()
    # (label, file count, file size, {name: command}, peer, [(ours, target)])
    sets = [
        ("MD2", 128, 1 << 20, {"mdsum -a md2 -j 1": [mdsum, "-a", "md2", "-j", "1"],
                               "nettle-hash -a md2": [nettle, "-a", "md2"],
                               "mdsum -a md2 -j 0": [mdsum, "-a", "md2", "-j", "0"]},
         "nettle-hash -a md2", [("mdsum -a md2 -j 1", 10.0), ("mdsum -a md2 -j 0", 10.0)]),
        ("MD5", 256, 1 << 20, {"mdsum -a md5 -j 1": [mdsum, "-a", "md5", "-j", "1"], "md5sum": ["md5sum"]},
         "md5sum", [("mdsum -a md5 -j 1", 3.0)]),
        ("MD4", 256, 1 << 20, {"mdsum -a md4 -j 1": [mdsum, "-a", "md4", "-j", "1"],
                               "nettle-hash -a md4": [nettle, "-a", "md4"]},
         "nettle-hash -a md4", [("mdsum -a md4 -j 1", None)]),
        ("MD5", 100000, 4 << 10, {"mdsum -a md5 -j 1": [mdsum, "-a", "md5", "-j", "1"], "md5sum": ["md5sum"]},
         "md5sum", [("mdsum -a md5 -j 1", 1.5)]),
    ]
    if nettle is None:
        sets = [s for s in sets if "nettle-hash" not in s[4]]
    if args.quick:
        sets = [(a, min(c, 12), min(z, 64 << 10), cmds, peer, want) for a, c, z, cmds, peer, want in sets]
    L = ["#### mdsum over many files (whole processes, page-cached)", ""]
    L.append(f"{machine()}; load {os.getloadavg()[0]:.1f} at the start; medians of "
             f"{max(args.repetitions, 3)} interleaved rounds; `-j 0` per core is its speed over the peer's "
             f"divided by the cores it kept busy (its CPU time over its wall time).")
    L.append("")
    L.append("| Algorithm | Files | Command | Wall s | MB/s | user s | sys s | × peer | Target |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    calls = []
    for alg, count, size, cmds, peer, wanted in sets:
        with tempfile.TemporaryDirectory(prefix="mdsum-files-") as tmp:
            names = [f"f{i:06d}" for i in range(count)]
            for name in names:
                with open(os.path.join(tmp, name), "wb") as f:
                    f.write(os.urandom(size))
            # Agreement first, which also brings the files into the page cache.
            seen = {k: digests(c + names, tmp) for k, c in cmds.items()}
            if len({tuple(v) for v in seen.values()}) != 1 or len(seen[peer]) != count:
                raise SystemExit(f"many files: the {alg} digests of {', '.join(cmds)} disagree")
            if args.quick:
                print(f"many files: {', '.join(cmds)} agree over {count} files")
                continue
            log(f"{alg}: {', '.join(cmds)} over {count} files of {size_name(size)}")
            runs = {k: [] for k in cmds}
            for r in range(max(args.repetitions, 3)):
                for k in (list(cmds) if r % 2 == 0 else list(reversed(cmds))):
                    runs[k].append(run_timed(cmds[k] + names, tmp))
            if size < (64 << 10):
                for k in (peer, wanted[0][0]):
                    per = syscalls_per_file(cmds[k] + names[:10000], tmp, 10000)
                    if per:
                        calls.append((k, count, size, per))
        total = count * size
        want = dict(wanted)
        for k in cmds:
            wall = statistics.median(w for w, _, _ in runs[k])
            user = statistics.median(u for _, u, _ in runs[k])
            sys_ = statistics.median(s for _, _, s in runs[k])
            ratio = statistics.median(p[0] / o[0] for p, o in zip(runs[peer], runs[k]))
            note = ""
            if k.endswith("-j 0"):
                busy = statistics.median((u + s) / w for w, u, s in runs[k])
                ratio = statistics.median((p[0] / o[0]) / ((o[1] + o[2]) / o[0]) for p, o in zip(runs[peer], runs[k]))
                note = f" per core ({busy:.1f} cores busy)"
            target = "—" if k == peer or want.get(k) is None else \
                f"≥ {want[k]:.1f}×{' per core' if note else ''}: {verdict(ratio, want[k])}"
            L.append(f"| {alg} | {count} × {size_name(size)} | `{k}` | {wall:.3f} | {total / wall / MB:.0f} | "
                     f"{user:.3f} | {sys_:.3f} | {'—' if k == peer else f'{ratio:.2f}' + note} | {target} |")
    if args.quick:
        return None
    L += lone_lane_rows(args, mdsum)
    if calls:
        L.append("")
        L.append("System calls per file (`strace -f -c` over 10,000 of the files):")
        L.append("")
        kinds = ["stat", "openat", "fadvise", "read", "lseek", "close", "write"]
        L.append("| Command | Files | " + " | ".join(kinds) + " | all |")
        L.append("|---|---|" + "---|" * (len(kinds) + 1))
        for k, count, size, per in calls:
            L.append(f"| `{k}` | {size_name(size)} | " + " | ".join(f"{per.get(c, 0):.2f}" for c in kinds) +
                     f" | {sum(per.values()):.2f} |")
    return "\n".join(L) + "\n"


# ---- the table ------------------------------------------------------------------

def fmt_rate(v):
    return "—" if v is None else (f"{v / MB:.1f}" if v / MB < 100 else f"{v / MB:.0f}")


def fmt_ratio(v):
    return "—" if v is None else f"{v:.3f}"


def verdict(value, target, higher_is_better=True):
    if value is None:
        return "not measured"
    ok = value >= target if higher_is_better else value <= target
    if ok:
        return "met"
    miss = (target - value) / target if higher_is_better else (value - target) / target
    return f"missed by {miss * 100:.1f}%"


def size_name(n):
    return f"{n >> 20} MiB" if n >= 1 << 20 else f"{n >> 10} KiB" if n >= 1024 else f"{n} B"


def cpu():
    """The first processor's vendor, family, model and stepping from /proc/cpuinfo."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if not line.strip():
                    break
                k, _, v = line.partition(":")
                fields[k.strip()] = v.strip()
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or "unknown CPU"
    return (f"{name} ({fields.get('vendor_id', '?')}, family {fields.get('cpu family', '?')}, "
            f"model {fields.get('model', '?')}, stepping {fields.get('stepping', '?')})")


def machine():
    return f"{cpu()}, {os.cpu_count()} logical CPUs, Linux {platform.release()}"


def compiler():
    cxx = "c++"
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", f.read(), re.M)
            cxx = m.group(1) if m else cxx
    except OSError:
        pass
    try:
        first = subprocess.run([cxx, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        first = cxx
    return f"{first}, CMake Release (-O3), generic x86-64 (no -march)"


def libs():
    out = []
    for pkg in ("nettle-dev", "libssl-dev", "libbenchmark-dev"):
        v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True).stdout
        out.append(f"{pkg} {v or '?'}")
    return ", ".join(out)


def cpu_key():
    """A marker key for this machine's block in bench/README.md."""
    m = re.search(r"\((\w+), family (\S+), model (\S+), stepping (\S+)\)", cpu())
    return "-".join(m.groups()) if m else "unknown"


def table(args, runs, md, runs32, status32, lane_runs, lanes=None, lanes_of=None):
    L = []
    lanes, lanes_of = lanes or {}, lanes_of or {}
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    L.append(f"### {cpu()}")
    L.append("")
    L.append(f"Generated by `python3 bench/run.py` on {now}.")
    L.append("")
    L.append(f"- Machine: {machine()}")
    L.append(f"- Compiler: {compiler()}")
    L.append(f"- Peers: {libs()}")
    L.append(f"- Load average (1 min) before / after the run: {LOAD[0]:.2f} / {os.getloadavg()[0]:.2f} "
             "(the machine is shared; other work competes for the cores)")
    L.append(f"- Method: {args.repetitions} passes over the whole list, every other one backwards, each "
             "benchmark next to the peers it is compared with, "
             f"min time {args.min_time} s each; MB/s = 10^6 bytes/s, median of the passes; "
             "each ratio is the median of the per-pass ratios" +
             (f"; pinned to CPU {args.cpu}" if args.cpu is not None else "") + ".")
    L.append("")

    def md2_rows(prefix, with_nettle, sizes):
        head = "| Size | ours |" + (" Nettle | ours/Nettle |" if with_nettle else "") + \
               "".join(f" {f} |" for f in FLOORS) + " best floor | ours/best floor |"
        L.append(head)
        L.append("|" + "---|" * (head.count("|") - 1))
        for n in sizes:
            o, ne = f"{prefix}/MD2/ours/{n}", f"{prefix}/MD2/nettle/{n}"
            fl = floor_names(prefix, n)
            row = [size_name(n), fmt_rate(median_rate(runs_of(prefix), o))]
            if with_nettle:
                row += [fmt_rate(median_rate(runs, ne)), fmt_ratio(median_ratio(runs, o, ne))]
            row += [fmt_rate(median_rate(runs_of(prefix), f)) for f in fl]
            row += [fmt_rate(median_best(runs_of(prefix), fl)), fmt_ratio(median_ratio_best(runs_of(prefix), o, fl))]
            L.append("| " + " | ".join(row) + " |")
        L.append("")

    def runs_of(prefix):
        return runs32 if prefix == "engine32" else runs

    L.append("#### MD2 against the bare chain, x86-64 (MB/s)")
    L.append("")
    L.append("The floor kernels run the chain over the blocks a message of that size costs "
             "(n / 16 + 2: the finish adds two); best floor is the fastest kernel in each pass.")
    L.append("")
    md2_rows("engine", True, SIZES)

    L.append("#### MD2 lane kernels, in memory (aggregate MB/s on one core)")
    L.append("")
    if lane_runs is None:
        L.append("Not run (--no-lanes).")
        L.append("")
    else:
        L.append("Each kernel (`MD2LaneKernel(level)`) digests 128 messages of 32 KiB, as many at once as it has "
                 "lanes, init and final included; the single-lane engine and Nettle digest the same messages one "
                 "after the other. Ratios are medians of the per-repetition ratios.")
        L.append("")
        L.append("| Kernel | Lanes | MB/s | × portable lanes | × Nettle | × single lane |")
        L.append("|---|---|---|---|---|---|")
        runs_l, lanes_l = lane_runs
        for level in LANE_LEVELS:
            k = f"kernel/{level}"
            if k not in runs_l:
                continue
            L.append(f"| {level} | {lanes_l.get(k, '?')} | {fmt_rate(median_rate(runs_l, k))} | "
                     f"{fmt_ratio(median_ratio(runs_l, k, 'kernel/portable'))} | "
                     f"{fmt_ratio(median_ratio(runs_l, k, 'nettle'))} | {fmt_ratio(median_ratio(runs_l, k, 'single'))} |")
        L.append(f"| Nettle | 1 | {fmt_rate(median_rate(runs_l, 'nettle'))} | | | |")
        L.append(f"| single lane | 1 | {fmt_rate(median_rate(runs_l, 'single'))} | | | |")
        L.append("")

    L.append("#### The batch's tail: one long message beside many short ones (MB/s)")
    L.append("")
    tail_ratios = [("MD2", median_ratio(lane_runs[0], "tail/batch", "tail/single") if lane_runs is not None else None)]
    tail_ratios += [(alg, median_ratio(lanes, f"tail/{alg}/batch", f"tail/{alg}/single")) for alg in ("MD4", "MD5")]
    behind = [alg for alg, r in tail_ratios if r is not None and r < 0.95]
    measured = [alg for alg, r in tail_ratios if r is not None]
    if behind:
        verdict_text = (f"Here the batch of {', '.join(behind)} trailed the single stream (below 0.95 ×): "
                        "its hand-over does not fit this machine's kernels.")
    elif measured:
        verdict_text = f"Here no batch ({', '.join(measured)}) ran below 0.95 × the single stream."
    else:
        verdict_text = "Not measured here."
    L.append("MD2: one message of 1 MiB and 127 of 4 KiB; MD4 and MD5: one of 16 MiB and 127 of 16 KiB. The "
             "service's batch (the best kernel's lanes) digests them all at once, the single stream one after "
             "the other. Once the short messages are done the long one's rest runs alone in its lane: a vector "
             "kernel hands a call with fewer than MinLanes active lanes to its algorithm's portable kernel, and "
             "MD2's portable kernel hands one or two lanes to the single stream (MD4's and MD5's are the single "
             "stream), each MinLanes set where the kernel's measured rate per active lane passes the path below "
             "it. " + verdict_text)
    L.append("")
    L.append("| Algorithm | batch | single stream | batch/single |")
    L.append("|---|---|---|---|")
    if lane_runs is not None:
        L.append(f"| MD2 | {fmt_rate(median_rate(lane_runs[0], 'tail/batch'))} | "
                 f"{fmt_rate(median_rate(lane_runs[0], 'tail/single'))} | "
                 f"{fmt_ratio(median_ratio(lane_runs[0], 'tail/batch', 'tail/single'))} |")
    for alg in ("MD4", "MD5"):
        b, s = f"tail/{alg}/batch", f"tail/{alg}/single"
        L.append(f"| {alg} | {fmt_rate(median_rate(lanes, b))} | {fmt_rate(median_rate(lanes, s))} | "
                 f"{fmt_ratio(median_ratio(lanes, b, s))} |")
    L.append("")

    L.append("#### MD4 and MD5 on the same buffers (MB/s)")
    L.append("")
    L.append("| Algorithm | Size | ours | Nettle | ours/Nettle | OpenSSL | ours/OpenSSL |")
    L.append("|---|---|---|---|---|---|---|")
    for alg in ("MD4", "MD5"):
        for n in SIZES:
            o, ne, op = (f"engine/{alg}/{w}/{n}" for w in ("ours", "nettle", "openssl"))
            row = [alg, size_name(n), fmt_rate(median_rate(runs, o)), fmt_rate(median_rate(runs, ne)),
                   fmt_ratio(median_ratio(runs, o, ne)), fmt_rate(median_rate(runs, op)),
                   fmt_ratio(median_ratio(runs, o, op))]
            L.append("| " + " | ".join(row) + " |")
    L.append("")

    L.append("#### MD4 and MD5 lane kernels, in memory, one core (aggregate MB/s)")
    L.append("")
    L.append("64 messages of 64 KiB, digested Lanes at a time by each kernel (each message finished "
             "by the single-stream frame), against the single stream, Nettle and OpenSSL digesting "
             "the same messages one after the other.")
    L.append("")
    L.append("| Algorithm | Kernel | Lanes | MB/s | × single stream | × Nettle | × OpenSSL |")
    L.append("|---|---|---|---|---|---|---|")
    for alg in ("MD4", "MD5"):
        base = f"lanes/{alg}/"
        for lv in md_lane_levels(lanes, alg):
            k = base + lv
            L.append(f"| {alg} | {lv} | {lanes_of.get(k, '?')} | {fmt_rate(median_rate(lanes, k))} | "
                     f"{fmt_ratio(median_ratio(lanes, k, base + 'single'))} | "
                     f"{fmt_ratio(median_ratio(lanes, k, base + 'nettle'))} | "
                     f"{fmt_ratio(median_ratio(lanes, k, base + 'openssl'))} |")
        for peer, label in (("single", "single stream"), ("nettle", "Nettle"), ("openssl", "OpenSSL")):
            L.append(f"| {alg} | {label} | 1 | {fmt_rate(median_rate(lanes, base + peer))} | | | |")
    L.append("")

    L.append(f"#### The file path ({args.file_mib} MiB file, page-cached)")
    L.append("")
    L.append("| Algorithm | HashFile MB/s | in memory MB/s | HashFile/memory |")
    L.append("|---|---|---|---|")
    for alg in ("MD2", "MD4", "MD5"):
        f, m = f"file/{alg}/HashFile", f"file/{alg}/memory"
        L.append(f"| {alg} | {fmt_rate(median_rate(runs, f))} | {fmt_rate(median_rate(runs, m))} | "
                 f"{fmt_ratio(median_ratio(runs, f, m))} |")
    g = median_ratio(runs, "file/MD2/GetHash", "file/MD2/HashFile")
    L.append("")
    L.append(f"GetHash through the loaded plug-in: {fmt_rate(median_rate(runs, 'file/MD2/GetHash'))} MB/s, "
             f"{fmt_ratio(g)} × HashFile(MD2) directly.")
    L.append("")

    L.append("#### i686: the engine and MD2.dll under wine (MB/s)")
    L.append("")
    if status32:
        L.append(f"Not run: {status32}.")
        L.append("")
    else:
        L.append("The engine and the floor kernels built for i686 with mingw-w64 (-O3, as the win32 preset "
                 "builds MD2.dll), in one process under wine:")
        L.append("")
        md2_rows("engine32", False, MD2_TARGET_SIZES)
        d, n_, ne = "dll/MD2/GetHash", "file/MD2/GetHash", "file/MD2/nettle"
        L.append(f"GetHash on a page-cached {args.dll_file_mib} MiB file, each round one wine process (the faster "
                 "of two calls) and one native process, alternating:")
        L.append("")
        L.append("| MD2.dll under wine | MD2.so native | Nettle native | DLL/native | DLL/Nettle |")
        L.append("|---|---|---|---|---|")
        L.append(f"| {fmt_rate(median_rate(runs32, d))} | {fmt_rate(median_rate(runs32, n_))} | "
                 f"{fmt_rate(median_rate(runs32, ne))} | {fmt_ratio(median_ratio(runs32, d, n_))} | "
                 f"{fmt_ratio(median_ratio(runs32, d, ne))} |")
        L.append("")

    L.append("#### mdsum")
    L.append("")
    if md is None:
        L.append("Not run (--no-mdsum).")
    elif "skipped" in md:
        L.append(f"Not run: {md['skipped']}.")
    else:
        nf, fm = md["files"]
        L.append("| Measurement | Result |")
        L.append("|---|---|")
        L.append(f"| `-a md5 -j 0` vs `-j 1`, {nf} files of {fm} MiB | {md['j0']:.3f} s vs {md['j1']:.3f} s, "
                 f"speed-up {md['speedup']:.2f}× on {md['cores']} cores ({md['speedup'] / md['cores']:.2f} per core; "
                 f"load average {md['load']:.1f} when it started; {nf} files on {md['cores']} workers allow at most "
                 f"{nf / -(-nf // md['cores']):.1f}×) |")
        L.append(f"| `mdsum -a md5` vs `md5sum`, {md['big_mib']} MiB | {md['mdsum_md5']:.3f} s vs {md['md5sum']:.3f} s, "
                 f"mdsum {md['vs_md5sum']:.3f}× md5sum's speed |")
        L.append(multi_row(md, md["big_mib"]))
        L.append(multi_row(md["fast"], md["big_mib"], ("md4", "md5")))
        L.append(f"| peak RSS, `mdsum -a md5`, {md['rss_mib']} MiB file | {md['rss_kib'] / 1024:.2f} MiB |")
        L.append(f"| `mdsum -a md5 -r -j 0` vs `find -type f -print0 \\| sort -z \\| xargs -0 md5sum`, "
                 f"{md['tree_files']} small files | {md['tree_mdsum']:.3f} s vs {md['tree_find']:.3f} s, mdsum "
                 f"{md['tree_ratio']:.2f}× the pipeline's speed; same lines once sorted: "
                 f"{'yes' if md['tree_same'] else 'NO'} |")
        for mib, (ms, mk), (cs, ck) in md["long_lines"]:
            L.append(f"| `-c` of a list of one {mib} MiB line without newline, vs `md5sum -c` | "
                     f"{ms:.2f} s, {mk / 1024:.0f} MiB peak vs {cs:.2f} s, {ck / 1024:.0f} MiB |")
    L.append("")

    L.append("#### Targets")
    L.append("")
    L.append("| Target | Measured | Verdict |")
    L.append("|---|---|---|")
    big = 1 << 20
    for alg in ("MD4", "MD5"):
        for peer, name in (("openssl", "OpenSSL"), ("nettle", "Nettle")):
            r = median_ratio(runs, f"engine/{alg}/ours/{big}", f"engine/{alg}/{peer}/{big}")
            L.append(f"| {alg} ≥ 1.00 × {name}, 1 MiB | {fmt_ratio(r)} | {verdict(r, 1.0)} |")
    r = median_ratio(runs, f"engine/MD2/ours/{big}", f"engine/MD2/nettle/{big}")
    L.append(f"| MD2 ≥ 1.85 × Nettle, 1 MiB | {fmt_ratio(r)} | {verdict(r, 1.85)} |")
    for prefix, build_name, want in (("engine", "x86-64", 1.03), ("engine32", "i686", 1.02)):
        for n in MD2_TARGET_SIZES:
            r = median_ratio_best(runs_of(prefix), f"{prefix}/MD2/ours/{n}", floor_names(prefix, n))
            L.append(f"| MD2 {build_name} ≥ {want:.2f} × best floor, {size_name(n)} | {fmt_ratio(r)} | {verdict(r, want)} |")
    if lane_runs is not None:
        for level, want in LANE_TARGETS.items():
            r = median_ratio(lane_runs[0], f"kernel/{level}", "kernel/portable")
            if r is not None:
                L.append(f"| MD2 {level} kernel ≥ {want:.1f} × portable lanes | {fmt_ratio(r)} | {verdict(r, want)} |")
    r = median_ratio(runs32, "dll/MD2/GetHash", "file/MD2/GetHash")
    L.append(f"| MD2.dll GetHash under wine ≥ 0.97 × MD2.so | {fmt_ratio(r)} | {verdict(r, 0.97)} |")
    r = median_ratio(runs32, "dll/MD2/GetHash", "file/MD2/nettle")
    L.append(f"| MD2.dll GetHash under wine ≥ 1.00 × Nettle | {fmt_ratio(r)} | {verdict(r, 1.0)} |")
    for alg, lv, lim in (("MD5", "avx2", 5.0), ("MD5", "sse2", 3.0), ("MD4", "avx2", 4.0)):
        r = median_ratio(lanes, f"lanes/{alg}/{lv}", f"lanes/{alg}/single")
        L.append(f"| {alg} lanes, {lv}, in memory ≥ {lim:.0f} × the single stream | {fmt_ratio(r)} | "
                 f"{verdict(r, lim) if f'lanes/{alg}/{lv}' in lanes else 'not measured (no ' + lv + ' here)'} |")
    tails = [("MD2", lane_runs[0] if lane_runs is not None else {}, "tail/batch", "tail/single")]
    tails += [(alg, lanes, f"tail/{alg}/batch", f"tail/{alg}/single") for alg in ("MD4", "MD5")]
    for alg, rs, b, s in tails:
        r = median_ratio(rs, b, s)
        L.append(f"| {alg} batch's tail ≥ 0.95 × the single stream | {fmt_ratio(r)} | {verdict(r, 0.95)} |")
    for alg, lim in (("MD2", 0.95), ("MD5", 0.85)):
        r = median_ratio(runs, f"file/{alg}/HashFile", f"file/{alg}/memory")
        L.append(f"| HashFile {alg} ≥ {lim:.2f} × in memory | {fmt_ratio(r)} | {verdict(r, lim)} |")
    if md and "skipped" not in md:
        L.append(f"| mdsum -a md5 ≥ 1.00 × md5sum | {md['vs_md5sum']:.3f} | {verdict(md['vs_md5sum'], 1.0)} |")
        want = 0.8 * min(md["cores"], 16)
        L.append(f"| -j 0 ≥ 0.8 × {md['cores']} cores × -j 1 | {md['speedup']:.2f}× | {verdict(md['speedup'], want)} |")
        L.append(f"| `-a md2,md4,md5` < 1.00 × three runs (CPU time) | {md['multi_cpu_ratio']:.3f} | "
                 f"{verdict(md['multi_cpu_ratio'], 1.0, higher_is_better=False)} |")
        L.append(f"| peak RSS < 8 MiB, {md['rss_mib']} MiB file | {md['rss_kib'] / 1024:.2f} MiB | "
                 f"{verdict(md['rss_kib'] / 1024, 8.0, higher_is_better=False)} |")
    else:
        L.append("| mdsum targets | — | not measured |")
    return "\n".join(L) + "\n"


def update_readme(text, key):
    """Replaces this machine's block of results in bench/README.md, or adds it
    first when the machine has none; the other machines' blocks stay."""
    begin, end = f"<!-- results:begin {key} -->", f"<!-- results:end {key} -->"
    with open(README) as f:
        doc = f.read()
    block = begin + "\n" + text + end
    if begin in doc and end in doc:
        head, rest = doc.split(begin, 1)
        _, tail = rest.split(end, 1)
        doc = head + block + tail
    elif ANCHOR in doc:
        head, tail = doc.split(ANCHOR, 1)
        doc = head + ANCHOR + "\n" + block + "\n\n" + tail.lstrip("\n")
    else:
        raise SystemExit(f"{README} lacks the marker {ANCHOR}")
    with open(README, "w") as f:
        f.write(doc)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repetitions", type=int, default=7)
    ap.add_argument("--min-time", type=float, default=0.5, help="seconds per repetition (Google Benchmark)")
    ap.add_argument("--file-mib", type=int, default=64, help="size of the file for the file-path benchmarks")
    ap.add_argument("--dll-file-mib", type=int, default=16, help="size of the file for MD2.dll under wine")
    ap.add_argument("--no-win32", action="store_true", help="skip the i686 part (MD2.dll under wine)")
    ap.add_argument("--filter", help="Google Benchmark filter regex")
    ap.add_argument("--cpu", type=int, help="pin the engine benchmarks to this CPU with taskset")
    ap.add_argument("--jobs", type=int, default=6, help="build jobs")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--no-mdsum", action="store_true")
    ap.add_argument("--no-lanes", action="store_true", help="skip the MD2 lane kernels (lane_bench)")
    ap.add_argument("--md2-level", help="highest MD2 lane kernel level to time (portable, sse2, ssse3, sse4.1, avx2)")
    ap.add_argument("--files-only", action="store_true",
                    help="only mdsum over many files against its peers (its own block of bench/README.md)")
    ap.add_argument("--mdsum", help="the mdsum to time (default: the one this build made)")
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    ap.add_argument("--multi-only", action="store_true",
                    help="only -a md2,md4,md5 against three runs (no build, no README update)")
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: small inputs, one repetition, no README update")
    args = ap.parse_args()
    if args.quick:
        args.repetitions, args.min_time, args.file_mib, args.no_readme = 1, 0.001, 1, True
        args.dll_file_mib = 1

    if args.multi_only:
        return multi_only(args)
    if not args.no_build:
        build(args.jobs)
    if args.files_only:
        files = many_files_report(args)
        if files:
            print(files)
            if not args.no_readme:
                update_readme(files, "files-" + cpu_key())
                log(f"updated {README}")
        return
    runs = run_digest_bench(args)
    lanes, lanes_of = run_md_lane_bench(args)
    lane_runs = None if args.no_lanes else run_lane_bench(args)
    runs32, status32 = {}, "--no-win32"
    if not args.no_win32:
        with tempfile.TemporaryDirectory(prefix="win32-bench-") as tmp:
            runs32, status32 = win32_bench(args, tmp)
    md = None
    if not args.no_mdsum:
        with tempfile.TemporaryDirectory(prefix="mdsum-bench-") as tmp:
            md = mdsum_bench(args, tmp)
    text = table(args, runs, md, runs32, status32, lane_runs, lanes, lanes_of)
    print(text)
    files = many_files_report(args)
    if files:
        print(files)
    if not args.no_readme:
        update_readme(text, cpu_key())
        if files:
            update_readme(files, "files-" + cpu_key())
        log(f"updated {README}")


if __name__ == "__main__":
    main()
