#!/usr/bin/env bash
# Draws Pravel's mark (a white "P" beside an amber typing caret, on a rounded indigo square)
# and writes the application icon sizes, the Windows icon group and the logo into assets/.
# Needs ImageMagick 6 (`convert`). The PNGs are committed; run this only to change the mark.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/assets
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1024 x 1024 master, drawn at 4x and scaled down for smooth edges.
convert -size 1024x1024 xc:black -fill white \
  -draw 'circle 540,460 540,250' -draw 'rectangle 300,250 540,670' \
  -fill black -draw 'circle 540,460 540,354' -draw 'rectangle 404,354 540,566' \
  -fill white -draw 'rectangle 300,250 404,790' \
  "$tmp/letter.png"
convert -size 1024x1024 gradient:'#5b6cf0-#3a3fb8' \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 220,220' \) \
  -alpha set -compose DstIn -composite \
  \( -size 1024x1024 xc:white "$tmp/letter.png" -alpha off -compose CopyOpacity -composite \) \
  -compose Over -composite \
  -fill '#ffd166' -draw 'roundrectangle 700,690 772,790 20,20' \
  "$tmp/master.png"

for size in 16 24 32 48 64 128 256; do
  convert "$tmp/master.png" -filter Lanczos -resize ${size}x${size} -strip PNG32:"$out/icon-$size.png"
done
# The page shows the logo at 50 x 50 CSS pixels: three times that covers every display scale, and
# the web process keeps the decoded picture (90 KB here; a 512-pixel one held 1 MB).
convert "$tmp/master.png" -filter Lanczos -resize 150x150 -strip PNG32:"$out/logo.png"
# The icon group: six sizes.
convert "$out/icon-16.png" "$out/icon-24.png" "$out/icon-32.png" "$out/icon-48.png" \
  "$out/icon-64.png" "$out/icon-256.png" "$out/pravel.ico"
