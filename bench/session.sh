# The timing of one benchmark session, shared by e2e.sh and previews.sh (sourced).
# shellcheck shell=bash

# session JSON LOG RUNS WARMUP PAIRED [hyperfine options...]: times the commands of the arrays
# session_names, session_commands and session_prepares (one prepare a command; "true" for none).
#
# Unpaired (PAIRED empty), one hyperfine session: hyperfine runs all the runs of one command,
# then all of the next. Paired, RUNS sessions of one run of every command each, the order
# reversed every other session: a command and its twin from another build, set side by side,
# then take their runs in turns and meet the machine's changing load alike, and neither always
# follows the other. The sessions' times are gathered into JSON of hyperfine's own form.
session() {
  local json=$1 log=$2 runs=$3 warmup=$4 paired=$5
  shift 5
  local order=("${!session_names[@]}") args round i
  # The hyperfine arguments of the commands in the order of `order`.
  arguments() {
    args=()
    for i in "${order[@]}"; do
      args+=(--prepare "${session_prepares[$i]}")
      args+=(-n "${session_names[$i]}" "${session_commands[$i]}")
    done
  }
  if [ -z "$paired" ]; then
    arguments
    hyperfine "$@" --warmup "$warmup" --runs "$runs" --export-json "$json" "${args[@]}" \
      >>"$log" 2>&1
    return
  fi
  local rounds=() reversed
  for ((round = 0; round < runs; ++round)); do
    arguments
    # The first session warms every command up, each just before its own run.
    hyperfine "$@" --warmup "$((round == 0 ? warmup : 0))" --runs 1 \
      --export-json "$json.$round" "${args[@]}" >>"$log" 2>&1
    rounds+=("$json.$round")
    reversed=()
    for ((i = ${#order[@]} - 1; i >= 0; --i)); do reversed+=("${order[$i]}"); done
    order=("${reversed[@]}")
  done
  python3 - "$json" "${rounds[@]}" <<'EOF'
import json, statistics, sys
out, parts = sys.argv[1], sys.argv[2:]
gathered = {}
for part in parts:
    for r in json.load(open(part))["results"]:
        g = gathered.setdefault(r["command"], {"times": [], "user": [], "system": [],
                                               "exit_codes": []})
        for key in ("times", "exit_codes"):
            g[key] += r[key]
        g["user"].append(r["user"])
        g["system"].append(r["system"])
results = []
for name, g in gathered.items():
    t = g["times"]
    results.append({"command": name, "mean": statistics.fmean(t),
                    "stddev": statistics.stdev(t) if len(t) > 1 else 0.0,
                    "median": statistics.median(t), "user": statistics.fmean(g["user"]),
                    "system": statistics.fmean(g["system"]), "min": min(t), "max": max(t),
                    "times": t, "exit_codes": g["exit_codes"]})
json.dump({"results": results}, open(out, "w"), indent=1)
EOF
  rm -f "${rounds[@]}"
}

# build_type BUILD_DIR: the build's CMake build type, as its cache holds it.
build_type() {
  sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true
}

# same_build_type BUILD_DIR BASELINE_DIR: warns when the two builds were built unalike, for then
# their times compare the compilers' settings as much as the code.
same_build_type() {
  local a b
  a=$(build_type "$1")
  b=$(build_type "$2")
  if [ "$a" != "$b" ]; then
    echo "warning: $1 is a ${a:-?} build, the baseline $2 a ${b:-?} build" >&2
  fi
}
