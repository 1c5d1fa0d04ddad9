#!/usr/bin/env bash
# Remakes every picture in this folder from nothing but Debian's ImageMagick 6, the DejaVu font and python3.
# Usage: icons/generate.sh [OUTDIR]   (OUTDIR defaults to this folder)
# Two runs give identical bytes: metadata and time chunks are left out, and nothing depends on the clock.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
mkdir -p "$out"
# The packaged binary, not whatever wrapper may come first on PATH, so the bytes depend only on Debian's build.
convert="${CONVERT:-/usr/bin/convert}"
font="${ZELMO_ICON_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}"
[ -x "$convert" ] || { echo "generate.sh: $convert missing (apt-get install imagemagick)" >&2; exit 1; }
[ -r "$font" ] || { echo "generate.sh: $font missing (apt-get install fonts-dejavu-core)" >&2; exit 1; }

# Drawn this many times larger and box-averaged down: integer edges stay exact colours, the rest is anti-aliased.
ss=8
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The Z's ink, trimmed to its own box, so it can be centred by its shape rather than by the font's line metrics.
"$convert" -background none -fill white -font "$font" -pointsize 1000 label:Z -trim +repage "$tmp/z.png"
read -r zw zh < <("$convert" "$tmp/z.png" -format '%w %h\n' info:)
# Rows where the ink spans most of the width are the two bars; cut there so each bar can be given whole pixels.
read -r top bottom < <("$convert" "$tmp/z.png" -alpha extract -scale "1x${zh}!" -depth 8 txt:- |
  awk -F'[(,)]' 'NR > 1 { full[NR - 2] = ($3 > 128) }
    END { t = 0; while (full[t]) t++; b = 0; while (full[NR - 2 - b]) b++; print t, b }')
"$convert" "$tmp/z.png" -crop "${zw}x${top}+0+0" +repage "$tmp/top.png"
"$convert" "$tmp/z.png" -crop "${zw}x$((zh - top - bottom))+0+${top}" +repage "$tmp/mid.png"
"$convert" "$tmp/z.png" -crop "${zw}x${bottom}+0+$((zh - bottom))" +repage "$tmp/bot.png"

for n in 16 24 32 48 64 128 256; do
  if [ "$n" -le 48 ]; then ink='#FFFFFF'; else ink='#F5F5F5'; fi
  big=$((n * ss))
  # shellcheck disable=SC2017  # the inset is whole pixels of the final image, so it is rounded before scaling up
  inset=$((n / 8 * ss))
  far=$(((n - n / 8) * ss - 1))
  radius=$(awk -v n="$n" -v s="$ss" 'BEGIN { printf "%.2f", n * 3 / 4 / 5 * s }')
  # Height, width and bar thickness whole pixels at the final size, so the bars' edges fall on pixel boundaries.
  read -r gw gh gx gy bt bb < <(awk -v n="$n" -v s="$ss" -v zw="$zw" -v zh="$zh" -v t="$top" -v b="$bottom" 'BEGIN {
    h = int(n * 3 / 8 + 0.5); w = 2 * int(h * zw / zh / 2 + 0.5)
    bt = int(h * t / zh + 0.5); if (bt < 1) bt = 1
    bb = int(h * b / zh + 0.5); if (bb < 1) bb = 1
    printf "%d %d %d %d %d %d\n", w * s, h * s, int((n - w) / 2) * s, int((n - h) / 2) * s, bt * s, bb * s }')
  "$convert" -size "${big}x${big}" xc:'#0A0A0A' \
    -fill '#1A1A1A' -draw "roundrectangle $inset,$inset $far,$far $radius,$radius" \
    \( \( "$tmp/top.png" -resize "${gw}x${bt}!" \) \( "$tmp/mid.png" -resize "${gw}x$((gh - bt - bb))!" \) \
       \( "$tmp/bot.png" -resize "${gw}x${bb}!" \) -append -fill "$ink" -colorize 100 \) \
    -geometry "+${gx}+${gy}" -composite \
    -scale "${n}x${n}" -alpha off -alpha on \
    -strip -define png:exclude-chunks=date,time -define png:compression-level=9 \
    "PNG32:$out/${n}x${n}.png"
done

cp "$out/256x256.png" "$out/128x128@2x.png"
cp "$out/32x32.png" "$out/tray-icon.png"
/usr/bin/python3 "$here/make_ico.py" "$out/icon.ico" \
  "$out/16x16.png" "$out/24x24.png" "$out/32x32.png" "$out/48x48.png" \
  "$out/64x64.png" "$out/128x128.png" "$out/256x256.png"
