#!/usr/bin/env bash
# Builds the harnesses with clang and, for each one after the other, replays its seeds
# (fuzz/corpus/<name>/*, each input once) and then fuzzes for FUZZ_SECONDS (default 60) from them.
# A finding marks the harness failed with its report and its input saved in build/fuzz/findings;
# the other harnesses still run. FUZZ_RUNS, when set, also ends each harness after that many
# executions; FUZZ_JUNIT, when set, names a JUnit XML file that gets one case per harness.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
runs_limit=()
[[ -n ${FUZZ_RUNS:-} ]] && runs_limit=(-runs="$FUZZ_RUNS")
clang=${FUZZ_CXX:-}
if [[ -z $clang ]]; then
  for candidate in clang++-19 clang++-20; do
    if command -v "$candidate" >/dev/null; then clang=$candidate; break; fi
  done
fi
[[ -n $clang ]] || { echo "no clang++ found (Debian: apt-get install clang-19 libclang-rt-19-dev)" >&2; exit 1; }
build=$here/build/fuzz
cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-2}" -- --quiet
mkdir -p "$build/findings"
options=(-max_len=4096 -timeout=10 -rss_limit_mb=2048)
status=0
cases=()  # name|seeds|executions|seconds|failure (empty when it passed)
for harness in "$build"/fuzz_*; do
  [[ -x $harness && ! -d $harness ]] || continue
  name=$(basename "$harness")
  seeds=("$here/fuzz/corpus/${name#fuzz_}"/*)
  [[ -e ${seeds[0]} ]] || seeds=()
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  log=$build/$name.log
  started=$SECONDS
  failure=
  # Each seed alone first: a regression on a known input names that input.
  if ((${#seeds[@]})) && ! "$harness" "${options[@]}" -artifact_prefix="$build/findings/$name-" \
      "${seeds[@]}" >"$log" 2>&1; then
    failure="a seed fails"
  # The seeds live in the repository; what the run adds stays in the build folder.
  elif ! "$harness" -max_total_time="$seconds" "${runs_limit[@]}" "${options[@]}" \
      -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
      "$corpus" "$here/fuzz/corpus/${name#fuzz_}" >>"$log" 2>&1; then
    failure="a finding"
  fi
  elapsed=$((SECONDS - started))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  if [[ -n $failure ]]; then
    echo "$name: FAILED, $failure (see $log and $build/findings)"
    status=1
  else
    echo "$name: ${#seeds[@]} seeds, $runs executions in $elapsed s"
  fi
  cases+=("$name|${#seeds[@]}|$runs|$elapsed|$failure")
done
if [[ -n ${FUZZ_JUNIT:-} ]]; then
  python3 - "$FUZZ_JUNIT" "$build" "${cases[@]}" <<'PY'
import sys, xml.etree.ElementTree as ET
out, build, rows = sys.argv[1], sys.argv[2], sys.argv[3:]
suite = ET.Element("testsuite", name="fuzz", tests=str(len(rows)))
failures = 0
for row in rows:
    name, seeds, runs, seconds, failure = row.split("|", 4)
    case = ET.SubElement(suite, "testcase", classname="fuzz", name=name, time=seconds)
    ET.SubElement(case, "system-out").text = f"{seeds} seeds, {runs} executions"
    if failure:
        failures += 1
        with open(f"{build}/{name}.log", errors="replace") as log:
            tail = log.read()[-4000:]
        ET.SubElement(case, "failure", message=failure).text = tail
suite.set("failures", str(failures))
ET.ElementTree(suite).write(out, encoding="utf-8", xml_declaration=True)
PY
fi
exit $status
