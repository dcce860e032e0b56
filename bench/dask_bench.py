#!/usr/bin/env python3
"""Files per second of pavocals.dask.convert on a LocalCluster of 1, 2 and 4 worker processes.

Generates a few hundred drawing-like pages as CALS Type 1 files, converts them all (to PNG by
default) once per cluster size into a fresh folder, and prints the rate and the speed-up over
one worker. The cluster is started and its workers have loaded the libraries before the clock
starts; each run then includes Dask's scheduling, the decode and the encode of every page.

    python3 bench/dask_bench.py [--pages 300] [--workers 1,2,4] [--to png]

Needs the package installed (pip install --no-build-isolation ./python) or
PYTHONPATH=python PAVOCALS_LIBRARY_DIR=build/lib.
"""

import argparse
import os
import shutil
import tempfile
import time

import numpy as np

import pavocals
import pavocals.dask


def drawing_page(width, height, seed):
    """A page of a technical drawing: a border, a title block, lines, circles and text-like
    blocks, so that it codes like a real sheet rather than like noise or like white paper."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), dtype=bool)
    page[:8, :] = page[-8:, :] = page[:, :8] = page[:, -8:] = True
    page[-300:-296, -700:] = page[-300:, -700:-696] = True
    for _ in range(60):  # lines across the sheet
        if rng.random() < 0.5:
            y = rng.integers(20, height - 20)
            x0, x1 = sorted(rng.integers(20, width - 20, 2))
            page[y:y + rng.integers(1, 4), x0:x1] = True
        else:
            x = rng.integers(20, width - 20)
            y0, y1 = sorted(rng.integers(20, height - 20, 2))
            page[y0:y1, x:x + rng.integers(1, 4)] = True
    yy, xx = np.mgrid[0:height, 0:width]
    for _ in range(8):  # circles
        cx, cy, r = rng.integers(200, width - 200), rng.integers(200, height - 200), \
            rng.integers(30, 180)
        d2 = (xx - cx) ** 2 + (yy - cy) ** 2
        page |= (d2 >= r * r) & (d2 < (r + 3) ** 2)
    for _ in range(40):  # lines of "text": short dark dashes
        x, y = rng.integers(20, width - 400), rng.integers(20, height - 30)
        for k in range(rng.integers(10, 40)):
            page[y:y + 12, x + 9 * k:x + 9 * k + 6] = rng.random(6) < 0.7
    return page


def make_pages(folder, count, width, height):
    distinct = [drawing_page(width, height, seed) for seed in range(8)]
    for k in range(count):
        pavocals.save(os.path.join(folder, f"page{k:04d}.cal"), distinct[k % len(distinct)],
                      "cals1", dpi=200, threads=1)


def run(inputs, out, workers, to):
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        # Every worker has imported the package and loaded the libraries, the engine's among
        # them, before timing.
        client.run(lambda: pavocals._library.libraries() and len(pavocals.OUTPUT_KINDS) and None)
        started = time.perf_counter()
        summary = pavocals.dask.convert(inputs, out, to=to, client=client)
        seconds = time.perf_counter() - started
    if not summary.ok or summary.count("done") != len(summary.results):
        raise SystemExit(f"the run did not convert every page: {summary}")
    return seconds, len(summary.results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=300)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--to", default="png", choices=list(pavocals.OUTPUT_KINDS))
    parser.add_argument("--size", default="1728x2200", help="page size in pixels, WxH")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    counts = [int(v) for v in args.workers.split(",")]
    work = tempfile.mkdtemp(prefix="pavocals-dask-bench-")
    try:
        inputs = os.path.join(work, "in")
        os.mkdir(inputs)
        make_pages(inputs, args.pages, width, height)
        size = sum(os.path.getsize(os.path.join(inputs, f)) for f in os.listdir(inputs))
        print(f"{args.pages} pages of {width} x {height} as CALS Type 1 ({size / 1e6:.1f} MB), "
              f"to {args.to}, on {os.cpu_count()} cores")
        print(f"{'workers':>8} {'seconds':>9} {'files/s':>9} {'speed-up':>9}")
        base = None
        for n in counts:
            out = os.path.join(work, f"out{n}")
            seconds, files = run(inputs, out, n, args.to)
            rate = files / seconds
            base = base or rate
            print(f"{n:>8} {seconds:>9.2f} {rate:>9.1f} {rate / base:>8.2f}x", flush=True)
            shutil.rmtree(out)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
