"""python3 -m pavocals.dask IN... -o DIR --to FORMAT [--scheduler ADDRESS]: converts many files
as Dask tasks, on a LocalCluster or on the cluster of the scheduler at ADDRESS.

Exit status as the command's: 0 all done (or skipped), 1 some file failed, 3 some image was
incomplete (and none failed), 2 a usage error."""

import argparse
import sys

from .._engine import PAVO_MAX_DPI
from .._kinds import OUTPUT_KINDS
from . import convert


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def _count(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text} is not a count")
    return value


def _dpi(text):
    value = int(text)
    if not 1 <= value <= PAVO_MAX_DPI:
        raise argparse.ArgumentTypeError(f"a resolution is 1 to {PAVO_MAX_DPI} dpi, not {text}")
    return value


def parser():
    p = argparse.ArgumentParser(
        prog="python3 -m pavocals.dask",
        description="Convert CALS raster, tiled G4 and other bilevel images as Dask tasks, "
                    "one per file. Existing outputs are skipped, so a rerun resumes.")
    p.add_argument("inputs", nargs="+", metavar="IN", help="files, or folders of files")
    p.add_argument("-o", "--output-dir", required=True, metavar="DIR",
                   help="the folder of the outputs (made if it does not exist)")
    p.add_argument("--to", required=True, choices=list(OUTPUT_KINDS),
                   help="the outputs' kind")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running scheduler (tcp://host:8786); without it a LocalCluster "
                        "runs on this machine")
    p.add_argument("--workers", type=_positive, metavar="N",
                   help="worker processes of the LocalCluster (default: one per core)")
    p.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    p.add_argument("--auto-orient", action="store_true",
                   help="turn the pixels upright and write view perspective 1")
    p.add_argument("--dpi", type=_dpi, metavar="N", help="the outputs' resolution")
    p.add_argument("--strict", action="store_true",
                   help="an incomplete image is a failure, and nothing is written")
    p.add_argument("--threads", type=_count, default=1, metavar="N",
                   help="the codec's workers per conversion (default 1; 0: one per core)")
    p.add_argument("--manifest", metavar="FILE",
                   help="append a line of JSON for each page written, as pavocals convert "
                        "--manifest does; an output whose lines still hold is not written again")
    p.add_argument("--verify", action="store_true",
                   help="read each output back; one whose pixels differ fails and is not kept")
    p.add_argument("--csv", metavar="FILE", help="write the summary as CSV")
    p.add_argument("-q", "--quiet", action="store_true", help="print only failures and the "
                                                              "summary")
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    if args.workers and args.scheduler:
        parser().error("--workers is for the LocalCluster; the scheduler's cluster has its own")

    def progress(done, total, result):
        if result.status == "failed":
            print(f"pavocals: {result.input}: {result.reason}", file=sys.stderr)
        elif result.status == "incomplete":
            print(f"pavocals: {result.input}: warning: {result.reason}; the rest of the image "
                  f"is white", file=sys.stderr)
        if result.warnings:
            print(f"pavocals: {result.input}: warning: {result.warnings}", file=sys.stderr)
        if not args.quiet:
            print(f"[{done}/{total}] {result.status}: {result.input}", file=sys.stderr)

    try:
        summary = convert(args.inputs, args.output_dir, to=args.to, client=args.scheduler,
                          workers=args.workers, force=args.force, auto_orient=args.auto_orient,
                          dpi=args.dpi, strict=args.strict, threads=args.threads, csv=args.csv,
                          progress=progress, manifest=args.manifest, verify=args.verify)
    except OSError as error:
        print(f"pavocals: {error}", file=sys.stderr)
        return 1
    print(summary, file=sys.stderr)
    if summary.count("failed"):
        return 1
    return 3 if summary.count("incomplete") else 0


if __name__ == "__main__":
    sys.exit(main())
