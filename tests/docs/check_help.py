#!/usr/bin/python3
"""The command's help, made from its option table, and its manual (docs/command.md, the README's
synopsis) say the same: the same options for each subcommand, the same ranges of their values,
the same exit statuses (every subcommand's help gives its own, a usage error's 2 among them);
and the command refuses a value just outside each range as a usage error naming it.

usage: check_help.py SOURCE COMMAND
"""

import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])(?![\w-])")
RANGE = re.compile(r"\b(\d+) to (\d+)\b")


def run(command, *args):
    done = subprocess.run([command, *args], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def help_options(command, sub):
    """Each option of the subcommand's help with its words, --help and -- aside."""
    _, text = run(command, sub, "--help")
    options, current = {}, None
    for line in text.split("\n"):
        entry = re.match(r"^  ((?:-[a-z], )?--[a-z-]+)( \S+)?(?:\s+(.*))?$", line)
        if entry:
            names = entry.group(1).split(", ")
            current = names[-1]
            options[current] = {"names": names, "words": entry.group(3) or "",
                                "value": (entry.group(2) or "").strip()}
        elif current and line.startswith(" " * 21):
            options[current]["words"] += " " + line.strip()
        else:
            current = None
    options.pop("--help", None)
    return options, text


def synopsis_options(text, sub):
    """The options each synopsis block gives a subcommand, `[options as above]` included."""
    found = set()
    for block in re.findall(r"```(?:text)?\n(pavocals .*?)```", text, re.S):
        lines, current = block.split("\n"), None
        for line in lines:
            first = re.match(r"^pavocals (\w+)", line)
            if first:
                current = first.group(1)
            elif not line.startswith(" "):
                current = None
            if current == sub:
                found.update(OPTION.findall(line.replace("COMMAND --help", "")))
    return found


def manual_options(manual):
    """The options the manual's list of options describes: each item's leading names."""
    section = manual.split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    items = {}
    for item in re.split(r"\n- ", "\n" + section)[1:]:
        if not item.startswith("`-"):
            continue
        head = item.split(": ", 1)[0]
        for name in OPTION.findall(head):
            items[name] = " ".join(item.split())
    return items


def exit_statuses(text):
    """The numbers an exit status paragraph or list names."""
    found = set()
    parts = re.findall(r"Exit status:(.*?)(?:\n\n|\n## |$)", text, re.S) if "\n## Exit status\n" \
        not in text else [text.split("\n## Exit status\n", 1)[1].split("\n## ", 1)[0]]
    for part in parts:
        for line in part.split("\n"):
            listed = re.match(r"^- ([\d, ]+):", line)
            if listed:
                found.update(int(n) for n in re.findall(r"\d+", listed.group(1)))
            else:
                # "0 done, 1 failed, ...", "130 or 143 interrupted": a number that begins a
                # clause, not one inside a file name or a message.
                found.update(int(n) for n in re.findall(r"(?:^|[:;,]|\bor)\s*(\d{1,3})\b(?![.\d/x])",
                                                        line))
    return found


def main(source, command):
    problems = []
    with open(os.path.join(source, "docs", "command.md")) as f:
        manual = f.read()
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    _, top = run(command, "--help")
    subs = [s for s in re.findall(r"pavocals (\w+)", top.split("\n\n")[0]) if s != "COMMAND"]
    subs = list(dict.fromkeys(subs))
    listed = manual_options(manual)
    every = set()
    for sub in subs:
        options, sub_help = help_options(command, sub)
        named = {n for o in options.values() for n in o["names"]}
        every |= named
        # The top-level usage names the subcommand as its own usage does.
        own = [l.replace("usage:", "").strip() for l in sub_help.split("\n\n")[0].split("\n")]
        for line in own:
            if line not in [l.replace("usage:", "").strip() for l in top.split("\n\n")[0].split("\n")]:
                problems.append(f"pavocals --help lacks the usage line '{line}' of {sub} --help")
        for page, text in (("README.md", readme), ("docs/command.md", manual)):
            shown = synopsis_options(text, sub)
            if not shown:
                problems.append(f"{page}'s synopsis has no line for {sub}")
                continue
            for name in sorted(shown - named):
                problems.append(f"{page}'s synopsis gives {sub} {name}, which {sub} --help lacks")
            for name, about in sorted(options.items()):
                if not (set(about["names"]) & (shown | set(listed))):
                    problems.append(f"{sub} --help has {name}, which {page}'s synopsis and the "
                                    "manual's options lack")
        # Ranges: the help's and the manual's words for an option name the same ones, and the
        # command refuses the number after the top of each as a usage error naming the option.
        for name, about in sorted(options.items()):
            if about["value"] not in ("N", "Q"):
                continue
            helped = set(RANGE.findall(about["words"]))
            documented = set(RANGE.findall(listed.get(name, "")))
            if name in listed and helped != documented:
                problems.append(f"{sub} {name}: the help gives the range(s) {sorted(helped)}, "
                                f"the manual {sorted(documented)}")
            for low, high in helped:
                status, said = run(command, sub, name, str(int(high) + 1), "in.pbm", "out.pbm")
                if status != 2 or name not in said or f"{low} to {high}" not in said:
                    problems.append(f"{sub} {name} {int(high) + 1}: exit status {status}, "
                                    f"'{said.strip().splitlines()[0] if said.strip() else ''}'"
                                    f": not a usage error naming {low} to {high}")
            # A least value ("at least 1M"), said by both or neither.
            helped_least = set(re.findall(r"at least (\d+\w?)", about["words"]))
            manual_least = set(re.findall(r"at least `?(\d+\w?)`?", listed.get(name, "")))
            if name in listed and helped_least != manual_least:
                problems.append(f"{sub} {name}: the help says at least {sorted(helped_least)}, "
                                f"the manual {sorted(manual_least)}")
        statuses = exit_statuses(sub_help)
        if 2 not in statuses:
            problems.append(f"{sub} --help gives no exit status 2 for a usage error")
        manual_statuses = exit_statuses(manual)
        for status in sorted(statuses - manual_statuses):
            problems.append(f"{sub} --help gives exit status {status}, which the manual lacks")
        if sub == "convert" and statuses != manual_statuses:
            problems.append(f"convert --help gives the exit statuses {sorted(statuses)}, the "
                            f"manual {sorted(manual_statuses)}")
    readme_statuses = exit_statuses(readme)
    manual_statuses = exit_statuses(manual)
    if readme_statuses != manual_statuses:
        problems.append(f"the README gives the exit statuses {sorted(readme_statuses)}, the "
                        f"manual {sorted(manual_statuses)}")
    for name in sorted(set(listed) - every):
        problems.append(f"the manual describes {name}, which no subcommand's help has")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"the help of {', '.join(subs)} and the manual agree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2]))
