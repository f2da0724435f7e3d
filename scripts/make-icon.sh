#!/usr/bin/env bash
# Renders the launcher's icon, launcher/icon/setup-icon.svg, into the
# multi-size launcher/setup.ico that launcher/setup.rc compiles in (16 to 48
# pixels, 32-bit colour with alpha). The .ico is committed, so a build needs no
# imagemagick; run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh imagemagick
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -background none -density 288 launcher/icon/setup-icon.svg -resize 256x256 "$work/256.png"
sizes=(16 24 32 48)
frames=()
for size in "${sizes[@]}"; do
    convert "$work/256.png" -resize "${size}x${size}" "$work/$size.png"
    frames+=("$work/$size.png")
done
# Each size a 32-bit frame. No 256-pixel frame: uncompressed it alone would
# weigh as much as the launcher.
convert "${frames[@]}" launcher/setup.ico
identify -format '%wx%h %[bit-depth]-bit\n' launcher/setup.ico
