#!/usr/bin/env bash
# The desktop matrix as a Markdown table, from what the rows' tests printed: ctest's log
# (build/Testing/Temporary/LastTest.log) or any files given, standard input where none is.
#   tests/e2e/matrix-table.sh build/Testing/Temporary/LastTest.log
# A cell is "yes" where the check held, "no" where it failed, and the desktop's own way where
# it cannot do the check; a row that did not run says so.
set -euo pipefail
rows=(openbox xfwm4 kwin-x11 gnome-xorg gnome-wayland gnome-xwayland kde-wayland sway)
declare -A cell=() skipped=()
while IFS='|' read -r mark row check outcome seen; do
  case $mark in
    MATRIX)
      case $outcome in
        holds) cell[$row.$check]=yes ;;
        differs) cell[$row.$check]=$seen ;;
        fails) cell[$row.$check]="**no**: $seen" ;;
      esac
      ;;
    MATRIX-SKIPPED) skipped[$row]=$check ;;
  esac
done < <(cat "$@" | grep -a -E '^MATRIX(-SKIPPED)?\|' || true)
echo "| desktop | 1. question notified, window flagged | 2. click raises | 3. failure keeps the keyboard away, window flagged | 4. back: box has the keyboard, nothing flagged, Return closes | 5. box centred over the window |"
echo "|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  if [ -n "${skipped[$row]:-}" ]; then
    echo "| $row | skipped: ${skipped[$row]} | | | | |"
    continue
  fi
  line="| $row"
  for check in 1 2 3 4 5; do
    line+=" | ${cell[$row.$check]:-not run}"
  done
  echo "$line |"
done
