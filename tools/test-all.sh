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

# What users get, built as the packages are (programs and packaging only): the installer test,
# the imports check and lintian read these trees, never the test builds with their hooks.
shipped() {
  local start=$SECONDS
  cmake --preset linux-release >/dev/null &&
    cmake --build --preset linux-release --target pravel pravelctl pravel_deb_changelog \
      pravel_man_pages -- --quiet -j"$jobs" || return 1
  echo "linux-release: $((SECONDS - start)) s"
  start=$SECONDS
  cmake --preset windows-x64-product >/dev/null &&
    cmake --build --preset windows-x64-product --target pravel pravelctl -- --quiet -j"$jobs" ||
    return 1
  echo "windows-x64-product: $((SECONDS - start)) s"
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

# The libFuzzer harnesses under ASan/UBSan (clang), as `make fuzz` builds them: each replays its
# seeds, then fuzzes for FUZZ_SECONDS (20 here); one JUnit case per harness.
fuzz() {
  FUZZ_SECONDS=${FUZZ_SECONDS:-20} FUZZ_BUILD_JOBS=$jobs FUZZ_JUNIT=$reports/fuzz.xml fuzz/run.sh
}

page() {
  [[ -f ui/package.json ]] || return 0
  (cd ui && JUNIT_DIR="$reports" npm run --silent test:ci)
}

stage shipped shipped
stage linux linux
stage windows windows
stage page page
stage fuzz fuzz

python3 - "$reports" "${failed_stages[*]:-}" <<'PY'
import glob, os, sys, xml.etree.ElementTree as ET
reports = sys.argv[1]
passed = failed = skipped = 0
def cases(path):
    try:
        return list(ET.parse(path).getroot().iter("testcase"))
    except (ET.ParseError, OSError):
        print(f"unreadable report: {path}")
        return None
def count(case):
    global passed, failed, skipped
    if case.find("failure") is not None or case.find("error") is not None:
        failed += 1
    elif case.find("skipped") is not None:
        skipped += 1
    else:
        passed += 1
for path in sorted(glob.glob(reports + "/*.xml") + glob.glob(reports + "/windows/*.xml")):
    found = cases(path)
    if found is None:
        failed += 1
        continue
    for case in found:
        count(case)
# Wine's ctest report: a test binary counts through its own report (above); every other entry
# (the installer's scripts, or a binary that ended before writing its report) counts here.
windows = reports + "/ctest/windows.xml"
if os.path.exists(windows):
    found = cases(windows)
    if found is None:
        failed += 1
    for case in found or []:
        if not os.path.exists(f"{reports}/windows/{case.get('name')}.xml"):
            count(case)
stages = sys.argv[2].split()
if stages:
    print("failed stages: " + ", ".join(stages))
    failed += len(stages)
print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
sys.exit(1 if failed else 0)
PY
