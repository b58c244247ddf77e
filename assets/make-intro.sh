#!/usr/bin/env bash
# Draws intro.jpg, the 377x229 picture the program shows when it starts: an address book on the left,
# the name and what the program does on the right. Needs ImageMagick 6 (`convert`) and the DejaVu fonts;
# the build does not run this, it uses the intro.jpg kept beside this script. Run it again after a change
# and keep the new picture.
set -euo pipefail
cd "$(dirname "$0")"

W=377
H=229

# Drawn at twice the size and scaled down, for smooth edges.
convert -size $((W * 2))x$((H * 2)) gradient:'#24587a-#0e2c42' \
    \( -size 1100x1100 radial-gradient:'#ffffff2a-#ffffff00' -geometry -350-550 \) -composite \
    -stroke none \
    `# the book's shadow, cover, pages and spine` \
    -fill '#00000055' -draw 'roundrectangle 66,74 296,408 18,18' \
    -fill '#b5482f' -draw 'roundrectangle 56,62 284,394 18,18' \
    -fill '#f6efe1' -draw 'roundrectangle 78,74 270,382 10,10' \
    -fill '#8e3622' -draw 'rectangle 56,62 84,394' \
    `# alphabet tabs down the edge of the pages` \
    -fill '#e8a33d' -draw 'roundrectangle 262,98 300,140 6,6' \
    -fill '#5fa8a0' -draw 'roundrectangle 262,152 300,194 6,6' \
    -fill '#7c8fd6' -draw 'roundrectangle 262,206 300,248 6,6' \
    -fill '#d9707a' -draw 'roundrectangle 262,260 300,302 6,6' \
    -fill '#1b3a50' -font DejaVu-Sans-Bold -pointsize 22 \
    -draw 'text 273,128 "A"' -draw 'text 273,182 "F"' -draw 'text 272,236 "M"' -draw 'text 274,290 "S"' \
    `# binding rings` \
    -fill none -stroke '#c9ced4' -strokewidth 7 \
    -draw 'arc 40,104 100,132 180,360' -draw 'arc 40,184 100,212 180,360' \
    -draw 'arc 40,264 100,292 180,360' -draw 'arc 40,344 100,372 180,360' \
    -stroke none \
    `# a contact card on the page: a face, shoulders and three lines of details` \
    -fill '#2f6d8f' -draw 'circle 150,146 150,118' \
    -draw 'roundrectangle 110,182 190,232 36,36' \
    -fill '#f6efe1' -draw 'rectangle 100,222 200,240' \
    -fill '#9aa7b1' -draw 'roundrectangle 108,262 238,272 5,5' \
    -draw 'roundrectangle 108,290 222,300 5,5' -draw 'roundrectangle 108,318 206,328 5,5' \
    -fill '#d6cdbb' -draw 'roundrectangle 212,130 246,138 4,4' -draw 'roundrectangle 212,152 240,160 4,4' \
    `# the name and what the program does` \
    -fill '#ffffff' -font DejaVu-Sans-Bold -pointsize 76 -draw 'text 348,232 "Telvara"' \
    -fill '#e8a33d' -draw 'roundrectangle 352,256 472,262 3,3' \
    -fill '#c7dbe8' -font DejaVu-Sans -pointsize 21 -draw 'text 352,306 "Contacts · Dialing · Mail · Calendar"' \
    -fill '#8fb2c8' -pointsize 19 -draw 'text 352,340 "Your address book, ready to call."' \
    -resize ${W}x${H}! \
    -strip -sampling-factor 2x2 -quality 90 -interlace none \
    intro.jpg

echo "wrote $(pwd)/intro.jpg"
