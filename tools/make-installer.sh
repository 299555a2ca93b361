#!/usr/bin/env bash
# Builds the Windows installer Pravel-<version>-setup.exe from a built windows-x64 tree.
#   tools/make-installer.sh [BUILD_DIR] [VERSION] [OUT_DIR]
# BUILD_DIR defaults to build/windows-x64, VERSION to the project's version in CMakeLists.txt (an
# older one makes an installer to test upgrades with), OUT_DIR to build/installer. Prints the path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows-x64}
version=${2:-}
[[ -n $version ]] || version=$(sed -n 's/^project(Pravel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
out=${3:-$root/build/installer}
if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "make-installer: the version must be three numbers such as 1.2.1, not '$version'" >&2
  exit 2
fi
command -v makensis >/dev/null || { echo "make-installer: makensis not found (Debian package nsis)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage-$version
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
setup=$out/Pravel-$version-setup.exe
if ! log=$(makensis -V2 -WX -DVERSION="$version" -DSTAGE="$stage" -DICON="$root/assets/pravel.ico" \
  -DOUTFILE="$setup" "$root/packaging/windows/pravel.nsi" 2>&1); then
  echo "$log" >&2
  exit 1
fi
rm -rf "$stage"
echo "$setup"
