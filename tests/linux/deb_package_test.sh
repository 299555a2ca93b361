#!/usr/bin/env bash
# The Debian package as the desktop meets it: CPack packs this build tree; the package holds the
# programs, the menu entry and the icons, its Depends come from dpkg-shlibdeps, the desktop entry
# validates and lintian finds no errors.
#   deb_package_test.sh BUILD_DIR (the linux-release tree, built)
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

[[ -x $build/src/pravel && -x $build/src/pravelctl ]] || {
  echo "FAILED: no programs in $build (build the linux-release preset first)"
  exit 1
}
start=$SECONDS
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  echo "FAILED: cpack"
  exit 1
}
echo "cpack: $((SECONDS - start)) s"
deb=$(ls "$work"/out/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/pravel ./usr/bin/pravelctl ./usr/share/applications/com.velmar.Pravel.desktop \
  ./usr/share/icons/hicolor/48x48/apps/com.velmar.Pravel.png \
  ./usr/share/icons/hicolor/256x256/apps/com.velmar.Pravel.png \
  ./usr/share/doc/pravel/copyright ./usr/share/doc/pravel/changelog.Debian.gz; do
  check "package holds $file" grep -qxF "$file" <<<"$contents"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libssl3; do
  check "Depends names $library" grep -q "$library" <<<"$depends"
done

dpkg-deb -x "$deb" "$work/root"
# Made from the release build: the shell's test hooks are left out of what ships.
check "the packaged pravel has no test hooks" \
  bash -c "! grep -q PRAVEL_TEST_REPORT '$work/root/usr/bin/pravel'"
check "desktop entry validates" desktop-file-validate \
  "$work/root/usr/share/applications/com.velmar.Pravel.desktop"

start=$SECONDS
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
echo "lintian: $((SECONDS - start)) s"
check "lintian finds no errors" test "$status" -eq 0

echo "$failures failed"
[[ $failures -eq 0 ]]
