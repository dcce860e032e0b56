#!/usr/bin/python3
"""Runs every command example of README.md and docs/*.md as written, and checks the output
where the page shows it.

Each page's fenced blocks run in order in one shell of their own, in a folder that holds the
repository as a reader has it (examples/ and python/ copied, the rest linked, `build` the build
tree), with the build's bin/ on PATH as an install would put `pavocals` there and a home of its
own for `~`. A block's language says what it is:

- `sh`, `bash`, `shell`: commands; each must succeed.
- `console`, or a block whose lines begin with `$ `: commands after `$ `, each followed by the
  output it must print (standard output and error together; a line `...` stands for any lines,
  and `...` inside a line for any text). A command with output shown may fail: the output says
  how.
- `python` with `>>>`: a session, run as a doctest (`...` as above) in one interpreter per page:
  the page's own virtual environment when an earlier block made `~/pavocals-env`.
- Anything else (`text`, `c`, `cmake`, `js`, `python` without `>>>`): code or output to read,
  not run. A fence without a language is refused, so that no example goes unnoticed.

An example that cannot run here says so where the reader sees it: a line just before the block,
or a comment at the end of one command, that reads "not run by the tests: why".
Building is checked without rebuilding: `cmake -S . -B DIR` configures a scratch folder, and
`cmake --build DIR` of it (or of the build tree) is a dry run that must know every target
named. The project's own scripts (demo, test, build_web, windows) are what CI runs.

With --after-demo the build tree holds only what scripts/demo.sh builds, so that the README's
sections are checked as they work right after its first command.

usage: run_examples.py SOURCE BUILD [--after-demo] [--list] [PAGE...]
"""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NOT_RUN = re.compile(r"not run by the (?:documentation )?tests: (.+)", re.I)


def reason_of(said):
    """The words after the marker, without the italics or the parenthesis around it."""
    reason = said.group(1).strip().rstrip("*").strip()
    if reason.endswith(")") and reason.count(")") > reason.count("("):
        reason = reason[:-1]
    return reason.strip()
FENCE = re.compile(r"^(\s*)(```+)\s*([\w+-]*)\s*$")
SHELL = {"sh", "bash", "shell"}
READ_ONLY = {"text", "c", "cmake", "js", "javascript", "json", "python", "xml", "html", "ini",
             "nginx", "toml", "yaml", "diff", "csv", "make", "cpp", "http"}
# What CI runs itself, in scripts/test.sh: running them inside a test would rebuild the tree.
PROJECT_SCRIPTS = re.compile(r"^(sudo\s+)?(\w+=\S*\s+)*scripts/\w+\.sh\b")
PAGE_TIMEOUT = 600
STEP_TIMEOUT = 240


class Block:
    def __init__(self, page, line, language, text, marker):
        self.page, self.line, self.language, self.text, self.marker = (page, line, language,
                                                                       text, marker)


def pages_of(source, named):
    if named:
        return named
    found = ["README.md"] + [p for p in ("python/README.md",) if os.path.exists(
        os.path.join(source, p))]
    for folder, _, files in sorted(os.walk(os.path.join(source, "docs"))):
        for name in sorted(files):
            if name.endswith(".md"):
                found.append(os.path.relpath(os.path.join(folder, name), source))
    return found


def blocks_of(source, page):
    """The page's fenced blocks, with the not-run marker of the line before each."""
    with open(os.path.join(source, page), encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, at = [], 0
    while at < len(lines):
        opened = FENCE.match(lines[at])
        if not opened:
            at += 1
            continue
        indent, fence, language = opened.groups()
        start, body = at + 1, []
        at += 1
        while at < len(lines) and not lines[at].strip().startswith(fence):
            line = lines[at]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            at += 1
        at += 1
        # The paragraph just before the fence, its lines joined.
        paragraph, back = [], start - 2
        while back >= 0 and not lines[back].strip():
            back -= 1
        while back >= 0 and lines[back].strip() and not FENCE.match(lines[back]):
            paragraph.insert(0, lines[back].strip())
            back -= 1
        said = NOT_RUN.search(" ".join(paragraph))
        blocks.append(Block(page, start, language.lower(), "\n".join(body),
                            reason_of(said) if said else None))
    return blocks


def commands_of(block):
    """(command, expected output or None, line) for each command of a shell or console block."""
    text_lines = block.text.split("\n")
    console = block.language == "console" or any(l.startswith("$ ") for l in text_lines)
    found, at = [], 0
    while at < len(text_lines):
        line = text_lines[at]
        number = block.line + at + 1
        at += 1
        if console:
            if not line.startswith("$ "):
                if line.strip():
                    raise ValueError(f"{block.page}:{number}: output with no command before it")
                continue
            command = line[2:]
        else:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            command = line
        while command.endswith("\\") and at < len(text_lines):
            command = command + "\n" + text_lines[at]
            at += 1
        expected = None
        if console:
            shown = []
            while at < len(text_lines) and not text_lines[at].startswith("$ "):
                shown.append(text_lines[at])
                at += 1
            while shown and not shown[-1].strip():
                shown.pop()
            expected = shown or None
        found.append((command, expected, number))
    return found


def line_matches(pattern, line):
    if "..." not in pattern:
        return pattern == line
    return re.fullmatch(".*".join(re.escape(p) for p in pattern.split("...")), line) is not None


def output_matches(expected, got):
    """Lines against lines, `...` alone standing for any lines."""
    def match(e, g):
        if e == len(expected):
            return g == len(got)
        if expected[e].strip() == "...":
            return any(match(e + 1, k) for k in range(g, len(got) + 1))
        return g < len(got) and line_matches(expected[e].rstrip(), got[g].rstrip()) and \
            match(e + 1, g + 1)
    return match(0, 0)


def without_comment(command):
    """The command without a trailing comment, as the shell reads it."""
    out, quote = [], None
    for i, c in enumerate(command):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or command[i - 1] in " \t"):
            return "".join(out).rstrip()
        out.append(c)
    return "".join(out).rstrip()


class Sandbox:
    def __init__(self, source, build, after_demo):
        self.source, self.build = source, build
        self.root = tempfile.mkdtemp(prefix="pavocals-docs-")
        self.after_demo = after_demo

    def tree(self, page):
        """A fresh copy of the repository as a reader has it, for one page."""
        name = re.sub(r"\W", "-", page)
        tree = os.path.join(self.root, name, "pavocals")
        home = os.path.join(self.root, name, "home")
        os.makedirs(tree)
        os.makedirs(home)
        for entry in os.listdir(self.source):
            if entry.startswith(".") or entry.startswith("build"):
                continue
            if entry in ("examples", "python"):
                shutil.copytree(os.path.join(self.source, entry), os.path.join(tree, entry),
                                symlinks=True, ignore=shutil.ignore_patterns(
                                    "build", "*.egg-info", "__pycache__"))
            else:
                os.symlink(os.path.join(self.source, entry), os.path.join(tree, entry))
        if self.after_demo:
            self.demo_build(os.path.join(tree, "build"))
        else:
            os.symlink(self.build, os.path.join(tree, "build"))
        web = os.path.join(self.source, "build-web")
        if os.path.isdir(web):
            os.symlink(web, os.path.join(tree, "build-web"))
        return tree, home

    def demo_build(self, mirror):
        """The build tree as scripts/demo.sh leaves it: the files its targets build, no more."""
        with open(os.path.join(self.source, "scripts", "demo.sh")) as script:
            named = re.search(r"^cmake --build build .*--target (.+)$", script.read(), re.M)
        targets = named.group(1).split()
        ninja = ["ninja", "-C", self.build, "-t"]
        wanted = set(subprocess.run(ninja + ["inputs", *targets], capture_output=True,
                                    text=True, check=True).stdout.split())
        for target in targets:
            query = subprocess.run(ninja + ["query", target], capture_output=True, text=True,
                                   check=True).stdout.split()
            wanted.update(query)
        made = {os.path.realpath(os.path.join(self.build, path)) for path in wanted}
        for top in ("bin", "lib"):
            for folder, _, files in os.walk(os.path.join(self.build, top)):
                for name in files:
                    path = os.path.join(folder, name)
                    if os.path.realpath(path) in made:
                        place = os.path.join(mirror, os.path.relpath(path, self.build))
                        os.makedirs(os.path.dirname(place), exist_ok=True)
                        os.symlink(os.path.realpath(path), place)


CONFIGURE = re.compile(r"^cmake\s+-S\s+\.\s+-B\s+(\S+)(.*)$", re.S)
BUILD_STEP = re.compile(r"^cmake\s+--build\s+(\S+)(.*)$", re.S)
INSTALL_STEP = re.compile(r"^cmake\s+--install\s+(\S+)(.*)$", re.S)


def as_run(command, configured):
    """The command as the test runs it: building is configured apart and dry-run."""
    pieces = []
    for piece in re.split(r"\s+&&\s+", command):
        piece = piece.strip()
        configure = CONFIGURE.match(piece)
        build = BUILD_STEP.match(piece)
        install = INSTALL_STEP.match(piece)
        if configure:
            folder = configure.group(1)
            configured[folder] = f".scratch/{folder}"
            prefix = re.search(r"-DCMAKE_INSTALL_PREFIX=(\S+)", configure.group(2))
            if prefix:
                configured[folder + " prefix"] = prefix.group(1)
            piece = f"cmake -S . -B .scratch/{folder}{configure.group(2)} >/dev/null"
        elif build:
            folder, rest = build.group(1), build.group(2)
            rest = re.sub(r"\s-j\s*\d+", "", rest)
            target = configured.get(folder, folder)
            piece = f"cmake --build {target}{rest} {'-n' if ' -- ' in rest else '-- -n'} >/dev/null"
        elif install:
            folder, rest = install.group(1), install.group(2)
            if "--prefix" not in rest and configured.get(folder + " prefix"):
                rest += " --prefix " + configured[folder + " prefix"]
            piece = f"cmake --install {folder}{rest} >/dev/null"
        pieces.append(piece)
    return " && ".join(pieces)


def shell_script(steps, out):
    """One shell for the page: each step's output and status in files of its own."""
    lines = ["exec </dev/null", "trap 'kill $(jobs -p) 2>/dev/null' EXIT"]
    for i, (command, may_fail) in enumerate(steps):
        lines.append(f"{{\n{command}\n}} >{out}/{i}.out 2>&1")
        lines.append(f"echo $? >{out}/{i}.status")
        if not may_fail:
            lines.append(f"[ \"$(cat {out}/{i}.status)\" = 0 ] || exit 0")
    return "\n".join(lines) + "\n"


DOCTEST_RUNNER = r"""
import doctest, json, sys
blocks = json.load(sys.stdin)
globs = {}
parser = doctest.DocTestParser()
flags = doctest.ELLIPSIS | doctest.REPORT_NDIFF
failed = 0
for name, line, text in blocks:
    test = parser.get_doctest(text, globs, name, name, line)
    runner = doctest.DocTestRunner(optionflags=flags)
    runner.run(test, clear_globs=False)
    failed += runner.failures
    globs = test.globs
sys.exit(1 if failed else 0)
"""


def run_page(sandbox, page, blocks, report):
    tree, home = sandbox.tree(page)
    out = os.path.join(os.path.dirname(tree), "out")
    os.makedirs(out)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PAVOCALS_", "PYTHON", "VIRTUAL_ENV", "GDAL_"))}
    env.update(HOME=home, PATH=os.path.join(tree, "build", "bin") + ":" + env.get("PATH", ""),
               PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", LC_ALL="C.UTF-8",
               SOURCE_DATE_EPOCH="0")
    failures, configured = [], {}

    def flush(steps, checks):
        if not steps:
            return True
        script = shell_script([(s, c[1] is not None) for s, c in zip(steps, checks)], out)
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        shell = subprocess.Popen(["bash", "-c", script], cwd=tree, env=env,
                                 start_new_session=True)
        done, since = 0, time.monotonic()
        while shell.poll() is None:
            time.sleep(0.2)
            finished = sum(1 for name in os.listdir(out) if name.endswith(".status"))
            if finished != done:
                done, since = finished, time.monotonic()
            elif time.monotonic() - since > STEP_TIMEOUT:
                # A step that never ends (a server left running in the foreground): the page's
                # shell and all it started go, and the step is reported as not finished.
                os.killpg(shell.pid, signal.SIGKILL)
                shell.wait()
        try:
            os.killpg(shell.pid, signal.SIGKILL)  # what a step left running in the background
        except ProcessLookupError:
            pass
        for i, (command, expected, where) in enumerate(checks):
            status_file = os.path.join(out, f"{i}.status")
            if not os.path.exists(status_file):
                failures.append(f"{where}: did not finish: {command}")
                return False
            with open(status_file) as f:
                status = int(f.read())
            with open(os.path.join(out, f"{i}.out"), errors="replace") as f:
                said = f.read().rstrip("\n").split("\n")
            if expected is None and status != 0:
                failures.append(f"{where}: exit status {status}: {command}\n    " +
                                "\n    ".join(said[-15:]))
                return False
            if expected is not None and not output_matches(expected, said):
                failures.append(f"{where}: {command}\n  shown:\n    " +
                                "\n    ".join(expected) + "\n  printed:\n    " +
                                "\n    ".join(said))
        return True

    steps, checks, sessions = [], [], []

    def run_sessions():
        """The Python sessions met since the last shell step, in one interpreter, after the
        shell steps before them."""
        nonlocal steps, checks
        if not sessions:
            return True
        if not flush(steps, checks):
            return False
        steps, checks = [], []
        python = os.path.join(home, "pavocals-env", "bin", "python")
        python = python if os.path.exists(python) else "/usr/bin/python3"
        done = subprocess.run([python, "-c", DOCTEST_RUNNER], cwd=tree, env=env,
                              input=json.dumps(sessions), capture_output=True, text=True,
                              timeout=PAGE_TIMEOUT)
        if done.returncode != 0:
            failures.append(f"{sessions[0][0]}: the Python sessions differ:\n{done.stdout}"
                            f"{done.stderr}")
        sessions.clear()
        return True

    for block in blocks:
        kind = block.language
        where = f"{page}:{block.line}"
        if block.marker:
            report.append(("not run", where, block.marker))
            continue
        if kind == "python" and ">>>" in block.text:
            sessions.append([where, block.line, block.text])
            report.append(("run", where, "python session"))
            continue
        if kind in READ_ONLY:
            continue
        if not run_sessions():
            break
        if kind in READ_ONLY:
            continue
        if kind not in SHELL | {"console", ""}:
            failures.append(f"{where}: a block of language '{kind}': run as sh or console, "
                            "or read as text")
            continue
        console = kind == "console" or any(l.startswith("$ ") for l in block.text.split("\n"))
        if kind == "" and not console:
            failures.append(f"{where}: a fenced block needs a language: sh or console for "
                            "commands, text for what is only read")
            continue
        for command, expected, number in commands_of(block):
            line = f"{page}:{number}"
            said = NOT_RUN.search(command)
            if said:
                report.append(("not run", line, reason_of(said)))
                continue
            plain = without_comment(command)
            if PROJECT_SCRIPTS.match(plain):
                report.append(("CI", line, plain))
                continue
            report.append(("run", line, plain))
            steps.append(as_run(plain, configured))
            checks.append((plain, expected, line))
    if run_sessions():
        flush(steps, checks)
    return failures


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    source, build = os.path.abspath(args[0]), os.path.abspath(args[1])
    sandbox = Sandbox(source, build, "--after-demo" in argv)
    report, failures = [], []
    try:
        for page in pages_of(source, args[2:]):
            try:
                blocks = blocks_of(source, page)
                failures += run_page(sandbox, page, blocks, report)
            except ValueError as problem:
                failures.append(str(problem))
    finally:
        shutil.rmtree(sandbox.root, ignore_errors=True)
    if "--list" in argv:
        for what, where, text in report:
            print(f"{what:8} {where:28} {text.splitlines()[0]}")
    for failure in failures:
        print("FAILED " + failure)
    ran = sum(1 for r in report if r[0] == "run")
    print(f"{ran} examples run, {sum(1 for r in report if r[0] == 'not run')} marked not run, "
          f"{sum(1 for r in report if r[0] == 'CI')} run by CI's scripts; "
          f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
