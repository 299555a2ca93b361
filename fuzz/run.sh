#!/usr/bin/env bash
# Builds the harnesses with clang and runs each for FUZZ_SECONDS (default 60) on its seed corpus,
# one after the other; a finding stops the run with the harness's report and its input saved in
# build/fuzz/findings. FUZZ_RUNS, when set, also ends each harness after that many executions.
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
status=0
for harness in "$build"/fuzz_*; do
  [[ -x $harness && ! -d $harness ]] || continue
  name=$(basename "$harness")
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  log=$build/$name.log
  # The seeds live in the repository; what the run adds stays in the build folder.
  started=$SECONDS
  if ! "$harness" -max_total_time="$seconds" "${runs_limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
      "$corpus" "$here/fuzz/corpus/${name#fuzz_}" >"$log" 2>&1; then
    echo "$name: FINDING (see $log and $build/findings)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "$name: $runs executions in $((SECONDS - started)) s"
done
exit $status
