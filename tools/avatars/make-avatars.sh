#!/usr/bin/env bash
# Regenerates the demo site's avatar pictures with ImageMagick. The outputs are checked in,
# so the build needs neither ImageMagick nor this script.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# name size gradient letter extra-options
make() {
  local name=$1 size=$2 gradient=$3 letter=$4
  shift 4
  convert -size "$size" "gradient:$gradient" -font "$font" -fill white -gravity center \
    -pointsize "$(( ${size%%x*} / 2 ))" -annotate +0+0 "$letter" \
    -strip -sampling-factor 2x2 -quality 85 "$@" "$name"
}

make baseline90.jpg 90x90 '#d04020-#f0a030' 'А' -interlace none
make baseline90b.jpg 90x90 '#2050c0-#40c0e0' 'М' -interlace none
make progressive90.jpg 90x90 '#208040-#a0e060' 'П' -interlace JPEG
make grey90.jpg 90x90 '#202020-#c0c0c0' 'С' -colorspace Gray -interlace none
make small45.jpg 45x45 '#8020a0-#e070c0' 'К' -interlace none
make wide120x100.jpg 120x100 '#a06010-#f0e0a0' 'Ж' -interlace none
make progressivegrey45.jpg 45x45 '#404040-#f0f0f0' 'Н' -colorspace Gray -interlace JPEG
