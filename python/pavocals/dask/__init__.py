"""Converting many files on a Dask ``distributed`` cluster: one task per file.

    from pavocals.dask import convert
    summary = convert(["archive/"], "png/", to="png")          # a LocalCluster on this machine
    summary = convert(files, "/shared/out", client="tcp://head:8786")
    print(summary); summary.write_csv("report.csv")

Each output is written under a temporary name and renamed when complete; an existing output is
skipped (unless ``force``), so a run that stopped can be started again and resumes. Every file
gets a result, ``done``, ``incomplete`` (written, with the rest of the image white),
``skipped`` or ``failed`` with the reason; the call returns them as a Summary.

The workers read the inputs and write the outputs by the names given, made absolute here, so
on a cluster of several machines every worker must see the same file system at the same paths.
"""

import csv as csv_module
import dataclasses
import os
import time
import warnings

from .. import _abi, _convert
from .._checks import DEFAULT_MAX_PIXELS
from .._errors import IncompleteImageWarning, PavocalsError
from .._kinds import OUTPUT_KINDS

STATUSES = ("done", "incomplete", "skipped", "failed")


@dataclasses.dataclass
class FileResult:
    """What became of one input."""

    input: str
    output: str
    status: str  # one of STATUSES
    reason: str = ""
    seconds: float = 0.0
    warnings: str = ""


@dataclasses.dataclass
class Summary:
    """The results of a run, in the order of the inputs."""

    results: list
    seconds: float = 0.0

    def count(self, status):
        return sum(1 for r in self.results if r.status == status)

    @property
    def counts(self):
        return {status: self.count(status) for status in STATUSES}

    @property
    def failed(self):
        return [r for r in self.results if r.status == "failed"]

    @property
    def ok(self):
        """True when no file failed."""
        return not self.failed

    def write_csv(self, path):
        """One row per input: input, output, status, reason, seconds, warnings."""
        fields = [field.name for field in dataclasses.fields(FileResult)]
        with open(path, "w", newline="", encoding="utf-8") as out:
            writer = csv_module.DictWriter(out, fieldnames=fields)
            writer.writeheader()
            for result in self.results:
                row = dataclasses.asdict(result)
                row["seconds"] = f"{result.seconds:.3f}"
                writer.writerow(row)

    def __str__(self):
        counts = self.counts
        rate = f", {len(self.results) / self.seconds:.1f} files/s" if self.seconds > 0 else ""
        return (f"{len(self.results)} files: {counts['done']} done, {counts['incomplete']} "
                f"incomplete, {counts['skipped']} skipped, {counts['failed']} failed in "
                f"{self.seconds:.1f} s{rate}")


def convert_one(source, output, to, force=False, auto_orient=False, dpi=None, strict=False,
                threads=1, max_pixels=DEFAULT_MAX_PIXELS, manifest=None, verify=False,
                **preview):
    """One file, as a task: never raises, the outcome is in the FileResult."""
    started = time.perf_counter()
    said = []
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            done = _convert.convert(source, output, to=to, force=force, auto_orient=auto_orient,
                                    dpi=dpi, strict=strict, threads=threads,
                                    max_pixels=max_pixels, manifest=manifest, verify=verify,
                                    **preview)
        for warning in caught:
            if not issubclass(warning.category, IncompleteImageWarning):
                said.append(str(warning.message))
        if done.skipped:
            status, reason = "skipped", "its manifest lines still hold"
        elif done.incomplete:
            status = "incomplete"
            reason = _abi.fax_result_text(_abi.FAX_INCOMPLETE)
        else:
            status, reason = "done", ""
    except FileExistsError:
        status, reason = "skipped", "the output exists"
    except PavocalsError as error:
        status, reason = "failed", error.reason
    except Exception as error:  # a task reports, it does not take the run down
        status, reason = "failed", f"{type(error).__name__}: {error}"
    return FileResult(os.fspath(source), os.fspath(output), status, reason,
                      time.perf_counter() - started, "; ".join(said))


def expand_inputs(inputs):
    """The files to convert: each name as given, a folder as its files (not those whose names
    start with a dot), in name order."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    files = []
    for name in inputs:
        name = os.fsdecode(name)
        if os.path.isdir(name):
            files.extend(os.path.join(name, entry) for entry in sorted(os.listdir(name))
                         if not entry.startswith(".")
                         and os.path.isfile(os.path.join(name, entry)))
        else:
            files.append(name)
    return [os.path.abspath(f) for f in files]


def plan_outputs(files, out_dir, to):
    """Each input's output; an input whose output is an earlier input's gets a failed result
    in place of its output."""
    extension = OUTPUT_KINDS[to]
    taken = {}
    plan = []
    for source in files:
        stem = os.path.splitext(os.path.basename(source))[0]
        output = os.path.join(out_dir, stem + extension)
        if output in taken:
            plan.append(FileResult(source, output, "failed",
                                   f"its output is also that of {taken[output]}"))
        else:
            taken[output] = source
            plan.append((source, output))
    return plan


def _start_client(client, workers):
    """The client to use and what to close afterwards."""
    from distributed import Client, LocalCluster

    if client is None:
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        started = Client(cluster)
        return started, [started, cluster]
    if isinstance(client, str):
        started = Client(client)
        return started, [started]
    return client, []


def convert(inputs, out_dir, to="png", client=None, workers=None, force=False,
            auto_orient=False, dpi=None, strict=False, threads=1,
            max_pixels=DEFAULT_MAX_PIXELS, csv=None, progress=None, fit=None, scale=None,
            threshold=False, quality=None, manifest=None, verify=False):
    """Converts every input into ``out_dir`` as ``to`` (cals1, cals2, tiledg4, pbm, png,
    tiff, pdf, jpeg), one Dask task per file, each a pavocals.convert, and returns the
    Summary.

    ``client`` is a ``distributed.Client``, a scheduler's address (``"tcp://host:8786"``), or
    None for a LocalCluster of ``workers`` processes (default: one per core) made for this call.
    Outputs are named after the inputs with the kind's extension; ``force`` replaces existing
    outputs, which are otherwise skipped. ``threads`` is the codec's workers per conversion.
    ``csv`` names a file for the summary; ``progress(done, total, result)`` is called as each
    file finishes. ``fit``, ``scale``, ``threshold`` and ``quality`` make grey previews, as
    pavocals.convert does (``to="jpeg", fit=256``: thumbnails). ``manifest`` names the
    migration's record, the file of JSON Lines every task appends its lines to, as the
    command's ``--manifest`` writes them, and by which a rerun skips what still holds;
    ``verify`` reads each output back, as ``--verify`` does."""
    # A kind, or a preview, that cannot be written is refused before any task.
    _convert.check(os.fsdecode(out_dir), to=to, force=force, auto_orient=auto_orient, dpi=dpi,
                   strict=strict, threads=threads, max_pixels=max_pixels, fit=fit, scale=scale,
                   threshold=threshold, quality=quality)
    started = time.perf_counter()
    out_dir = os.path.abspath(os.fsdecode(out_dir))
    # The workers append to one record by its name, whatever their folder.
    manifest = os.path.abspath(os.fsdecode(manifest)) if manifest is not None else None
    os.makedirs(out_dir, exist_ok=True)
    plan = plan_outputs(expand_inputs(inputs), out_dir, to)
    results = [None] * len(plan)
    done = 0

    def finished(k, result):
        nonlocal done
        results[k] = result
        done += 1
        if progress:
            progress(done, len(plan), result)

    for k, entry in enumerate(plan):
        if isinstance(entry, FileResult):
            finished(k, entry)
    tasks = [(k, entry) for k, entry in enumerate(plan) if not isinstance(entry, FileResult)]
    if tasks:
        from distributed import as_completed

        active, to_close = _start_client(client, workers)
        try:
            options = dict(to=to, force=force, auto_orient=auto_orient, dpi=dpi,
                           strict=strict, threads=threads, max_pixels=max_pixels, fit=fit,
                           scale=scale, threshold=threshold, quality=quality,
                           manifest=manifest, verify=verify)
            futures = {}
            for k, (source, output) in tasks:
                future = active.submit(convert_one, source, output, pure=False, **options)
                futures[future] = k
            for future in as_completed(futures):
                k = futures[future]
                if future.status == "finished":
                    result = future.result()
                else:
                    # The worker died (a crash or the memory limit) or the task was lost.
                    source, output = plan[k]
                    result = FileResult(source, output, "failed",
                                        f"the task failed ({future.exception()!r})")
                future.release()
                finished(k, result)
        finally:
            for thing in to_close:
                thing.close()
    summary = Summary(results, time.perf_counter() - started)
    if csv is not None:
        summary.write_csv(csv)
    return summary
