#!/usr/bin/env bash
# Draws the program's icon in the sizes the desktop's icon theme asks for, and the About box's logo, all from
# telvara.svg beside this script. Needs rsvg-convert (librsvg2-bin), ImageMagick 6 (`convert`) and the DejaVu
# fonts; the build does not run this, it uses the pictures kept here. Run it again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"

for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" telvara.svg -o "icons/telvara-$size.png"
done

# The logo: the icon over the name, 100 x 62 on the About box's white panel.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 84 -h 84 telvara.svg -o "$tmp/icon.png"
/usr/bin/convert -size 200x124 xc:white \
    \( "$tmp/icon.png" \) -geometry +58+0 -composite \
    -fill '#1d3a5f' -font DejaVu-Sans-Bold -pointsize 26 -gravity south -annotate +0+2 'Telvara' \
    -resize 100x62! -strip -quality 92 logo.jpg

echo "wrote $(pwd)/icons/telvara-*.png and $(pwd)/logo.jpg"
