#!/usr/bin/env bash
# Installs what building and testing needs, quietly and only when something is missing.
#   tools/deps.sh           the Linux build, the page and the tests' tools
#   tools/deps.sh windows   also the WebView2 SDK that the Windows cross build compiles against
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

wanted=$(grep -v '^\s*#' "$here/tools/apt-packages.txt" | grep -v '^\s*$')
missing=()
for p in $wanted; do
  # node and npm may come from elsewhere (nodesource, nvm); only ask apt when they are absent.
  if [[ $p == nodejs && -x "$(command -v node)" ]] || [[ $p == npm && -x "$(command -v npm)" ]]; then
    continue
  fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages: reinstall when the lock file changed since the last install.
if [[ -f "$here/ui/package-lock.json" ]]; then
  stamp="$here/ui/node_modules/.pravel-lock"
  if [[ ! -f $stamp ]] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi

# The WebView2 SDK (NuGet), only for the Windows build.
if [[ ${1:-} == windows ]]; then
  "$here/tools/webview2-sdk.sh"
fi
