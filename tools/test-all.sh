#!/usr/bin/env bash
# Builds and runs every test: Linux (C++ unit, integration and desktop tests under Xvfb), the
# Windows cross build under Wine, and the page (Vitest and browser tests). Each stage writes JUnit
# XML into build/test-reports; the last line sums them up as "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
reports=$root/build/test-reports
rm -rf "$reports"
mkdir -p "$reports"
jobs=${PRAVEL_JOBS:-$(nproc)}
failed_stages=()

stage() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    failed_stages+=("$name")
    echo "== $name: FAILED"
  fi
}

linux() {
  cmake --preset linux-debug >/dev/null &&
    cmake --build --preset linux-debug -- --quiet -j"$jobs" || return 1
  tools/with-x.sh -- ctest --preset linux-debug -j"$jobs" --output-junit "$reports/linux.xml"
}

windows() {
  cmake --preset windows-x64 >/dev/null &&
    cmake --build --preset windows-x64 -- --quiet -j"$jobs" || return 1
  # ctest sees one entry per Wine binary; each binary writes its own cases for the summary.
  mkdir -p "$reports/windows" "$reports/ctest"
  # Wine sees the Unix root as drive Z:.
  GTEST_OUTPUT="xml:Z:$reports/windows/" tools/wine-session.sh build/wine-prefix -- \
    ctest --preset windows-x64 --output-junit "$reports/ctest/windows.xml"
}

page() {
  [[ -f ui/package.json ]] || return 0
  (cd ui && JUNIT_DIR="$reports" npm run --silent test:ci)
}

stage linux linux
stage windows windows
stage page page

python3 - "$reports" "${failed_stages[*]:-}" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for path in sorted(glob.glob(sys.argv[1] + "/*.xml") + glob.glob(sys.argv[1] + "/windows/*.xml")):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        failed += 1
        print(f"unreadable report: {path}")
        continue
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
stages = sys.argv[2].split()
if stages:
    print("failed stages: " + ", ".join(stages))
    failed += len(stages)
print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
sys.exit(1 if failed else 0)
PY
