#!/usr/bin/env python3
"""The decode split end to end: `pavocals convert` of large CALS Type 1 drawings to PBM (the
stream decoded into the page) and to a grey preview (`--scale 1/8` to PNG: the stream's rows
reduced as they decode), at the default threads, with `--threads 1` (one thread) and with
`--threads 2` (a large stream's pixels, or its rows' reduction, on a second thread), run in
rounds of one run each in a random order, so that all see the same machine. Beside them, in the
same rounds, `fresh_memory` touches as much fresh memory as the page's raster, with and without
huge pages, as the raster is made: the kernel's share of a run, without the codec, whose tail
shows the machine's own. Per run: wall time, processor time (user + system, from the child's
resource use), page faults, and voluntary and involuntary context switches; per command: median,
p90, p99 and max, then the runs over 1.5 times the median against the others. Each picture is
measured unpinned and pinned to two cores (taskset -c 0,1), as on the two-core machines the
command is made for.

    bench/decode_split.py [BUILD_DIR]    (default build; it needs bin/pavocals, bin/e2e_images
                                          and bin/fresh_memory: -DPAVOCALS_BENCH=ON)

Environment: SPLIT_RUNS (rounds per picture, output and placement, default 200), SPLIT_WARMUP
(rounds left out first, default 5), SPLIT_DIR (work folder, default BUILD_DIR/split),
SPLIT_PICTURES (default "esize200 esize400"), SPLIT_OUTPUTS (default "pbm preview"),
SPLIT_PLACES (default "any pinned"), SPLIT_PROBE (0: no fresh memory runs), SPLIT_JSON (a file
for every run's figures).
"""
import json
import os
import random
import shutil
import subprocess
import sys
import time

build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(os.environ.get("SPLIT_RUNS", "200"))
warmup = int(os.environ.get("SPLIT_WARMUP", "5"))
work = os.environ.get("SPLIT_DIR", os.path.join(build, "split"))
pictures = os.environ.get("SPLIT_PICTURES", "esize200 esize400").split()
places = os.environ.get("SPLIT_PLACES", "any pinned").split()
outputs = os.environ.get("SPLIT_OUTPUTS", "pbm preview").split()
pavocals = os.path.join(build, "bin", "pavocals")
images = os.path.join(build, "bin", "e2e_images")
probe = os.path.join(build, "bin", "fresh_memory")
probing = os.environ.get("SPLIT_PROBE", "1") != "0"

# An E-size sheet (44 x 34 inches) at 200 and at 400 dpi: 60 and 239 million pixels, both past
# the 2^25 at which a stream is split.
SIZES = {"esize200": (8800, 6800, 200), "esize400": (17600, 13600, 400)}

for tool in (pavocals, images) + ((probe,) if probing else ()):
    if not os.access(tool, os.X_OK):
        sys.exit(f"{build} lacks {os.path.relpath(tool, build)}: build with -DPAVOCALS_BENCH=ON")
if "pinned" in places and not shutil.which("taskset"):
    sys.exit("missing: taskset (Debian: util-linux)")
os.makedirs(work, exist_ok=True)


def make(name):
    """The picture's CALS Type 1 file, made once."""
    width, height, dpi = SIZES[name]
    cal = os.path.join(work, f"{name}.cal")
    if not os.path.exists(cal):
        pbm = os.path.join(work, f"{name}.pbm")
        subprocess.run([images, "drawing", str(width), str(height), "5", str(dpi), "1", pbm],
                       check=True)
        subprocess.run([pavocals, "convert", pbm, cal, "--force"], check=True)
        os.remove(pbm)
    return cal


def run(argv):
    """One run: wall and processor seconds, page faults, voluntary and involuntary switches."""
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL)
    _, status, use = os.wait4(child.pid, 0)
    wall = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(argv)} exited with {child.returncode}")
    return {"wall": wall, "cpu": use.ru_utime + use.ru_stime, "user": use.ru_utime,
            "system": use.ru_stime, "faults": use.ru_minflt,
            "voluntary": use.ru_nvcsw, "involuntary": use.ru_nivcsw}


def quantile(values, q):
    ordered = sorted(values)
    at = q * (len(ordered) - 1)
    low = int(at)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


def row(label, figures):
    wall = [f["wall"] * 1000 for f in figures]
    cpu = [f["cpu"] * 1000 for f in figures]
    cells = [quantile(wall, q) for q in (0.5, 0.9, 0.99)] + [max(wall)]
    cells += [quantile(cpu, q) for q in (0.5, 0.9, 0.99)] + [max(cpu)]
    switches = [f["voluntary"] for f in figures]
    faults = [f["faults"] for f in figures]
    return (f"| {label} | " + " | ".join(f"{c:.1f}" for c in cells) +
            f" | {quantile(faults, 0.5):.0f} | {quantile(switches, 0.5):.0f} |")


def spikes(label, figures):
    """The runs over 1.5 times the median wall time against the others: where the time went."""
    median = quantile([f["wall"] for f in figures], 0.5)
    high = [f for f in figures if f["wall"] > 1.5 * median]
    rest = [f for f in figures if f["wall"] <= 1.5 * median]

    def cells(group):
        if not group:
            return "- | - | - | - | -"
        ms = [quantile([f[k] for f in group], 0.5) * 1000 for k in ("wall", "user", "system")]
        counts = [quantile([f[k] for f in group], 0.5) for k in ("faults", "voluntary")]
        return " | ".join(f"{v:.1f}" for v in ms) + " | " + " | ".join(f"{v:.0f}" for v in counts)

    return f"| {label} | {len(high)} | {cells(rest)} | {cells(high)} |"


commands = {"default": [], "--threads 1": ["--threads", "1"], "--threads 2": ["--threads", "2"]}
# What each output is asked as, and the file it goes to.
OUTPUTS = {"pbm": ([], "pbm"), "preview": (["--scale", "1/8"], "png")}
everything = []
print(f"{runs} runs of each command, in rounds of one each in random order; times in ms")
print("| picture, output, placement, threads | wall p50 | p90 | p99 | max | cpu p50 | p90 | p99 | max |"
      " faults p50 | voluntary switches p50 |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for picture in pictures:
    cal = make(picture)
    for output in outputs:
        options, extension = OUTPUTS[output]
        out = os.path.join(work, f"{picture}.{extension}")
        for place in places:
            prefix = ["taskset", "-c", "0,1"] if place == "pinned" else []
            argvs = {name: prefix + [pavocals, "convert", cal, out, "--force"] + options + extra
                     for name, extra in commands.items()}
            if probing and output == "pbm":
                mib = str((SIZES[picture][0] + 7) // 8 * SIZES[picture][1] >> 20)
                for pages in ("huge", "small"):
                    argvs[f"fresh memory, {pages} pages"] = prefix + [probe, mib, pages]
            figures = {name: [] for name in argvs}
            for turn in range(warmup + runs):
                order = list(argvs)
                random.shuffle(order)
                for name in order:
                    f = run(argvs[name])
                    if turn >= warmup:
                        f.update(picture=picture, output=output, place=place, threads=name,
                                 turn=turn)
                        figures[name].append(f)
            for name in argvs:
                print(row(f"{picture}, {output}, {place}, {name}", figures[name]), flush=True)
                everything += figures[name]
            os.remove(out)
print()
print("Spikes: runs over 1.5 x the median wall time, against the others (medians; ms)")
print("| picture, output, placement, threads | spikes | wall | user | system | faults | switches |"
      " spikes' wall | user | system | faults | switches |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
groups = {}
for f in everything:
    groups.setdefault((f["picture"], f["output"], f["place"], f["threads"]), []).append(f)
for key, figures in groups.items():
    print(spikes(", ".join(key), figures))
if os.environ.get("SPLIT_JSON"):
    with open(os.environ["SPLIT_JSON"], "w") as to:
        json.dump(everything, to, indent=0)
