#!/usr/bin/env bash
# Restores the Microsoft.Web.WebView2 package (the version pinned in tools/webview2/) from NuGet and
# copies what the Windows build needs into build/webview2-sdk:
#   include/WebView2.h, include/WebView2EnvironmentOptions.h, x64/WebView2Loader.dll,
#   LICENSE.txt and NOTICE.txt (the package's licence and notices, shipped with the loader).
# Quiet, and does nothing when that version is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
project=$root/tools/webview2/webview2-sdk.csproj
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$project")
sdk=$root/build/webview2-sdk
[[ -f $sdk/VERSION && $(cat "$sdk/VERSION") == "$version" && -f $sdk/include/WebView2.h &&
  -f $sdk/x64/WebView2Loader.dll ]] && exit 0

if ! command -v dotnet >/dev/null; then
  echo "The Windows build needs the WebView2 SDK from NuGet: install the .NET SDK (dotnet) first." >&2
  exit 1
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# The restore works inside build/ (not ~/.nuget): a fresh clone holds everything it restored.
work=$root/build/webview2-restore
mkdir -p "$work"
cp "$project" "$work/"
if ! log=$(dotnet restore "$work/webview2-sdk.csproj" --packages "$work/packages" 2>&1); then
  echo "$log" >&2
  echo "Restoring Microsoft.Web.WebView2 $version from NuGet failed." >&2
  exit 1
fi
package=$work/packages/microsoft.web.webview2/$version
rm -rf "$sdk"
mkdir -p "$sdk/include" "$sdk/x64"
cp "$package/build/native/include/"*.h "$sdk/include/"
cp "$package/build/native/x64/WebView2Loader.dll" "$sdk/x64/"
cp "$package/LICENSE.txt" "$package/NOTICE.txt" "$sdk/"
echo "$version" >"$sdk/VERSION"
