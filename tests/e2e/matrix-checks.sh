# The desktop matrix: the same five checks on every desktop, in the same words. A row's
# script sources this file, names its row, and reports each check as it passes, or, where the
# desktop cannot do what the check asks, what the desktop does instead (which the script has
# asserted). A failed check ends the row with the check's number and what was seen.
#   source matrix-checks.sh; matrix_row openbox
#   check_holds 1 "dunst got 5002 with a 90x90 picture; WM_HINTS urgency"
#   check_differs 5 "mutter places the box at the top left: it centres only its own modal dialogs"
#   check_fails 3 "the box took the keyboard"
# Each report is one line, "MATRIX|row|check|holds, differs or fails|what was seen", which
# matrix-table.sh turns into the README's table.

matrix_checks=(
  ""
  "a question while another program is active reaches the notification server with its avatar, and the window is flagged"
  "a click on the notification raises the window"
  "a failure while another program is active leaves the keyboard there (typed keys, no pointer) and flags the window"
  "after the user comes back the box has the keyboard, the window is no longer flagged, and Return closes the box"
  "the box is centred over the main window"
)
matrix_name=""

matrix_row() { # row
  matrix_name=$1
}

matrix_report() { # check outcome evidence
  echo "MATRIX|$matrix_name|$1|$2|$3"
  echo "[$(date +%T)] $matrix_name, check $1 ($2): ${matrix_checks[$1]}: $3"
}

check_holds() { # check evidence
  matrix_report "$1" holds "$2"
}

check_differs() { # check what-the-desktop-does-instead
  matrix_report "$1" differs "$2"
}

# Ends the row: the checks after this one are not run.
check_fails() { # check what-was-seen
  matrix_report "$1" fails "$2" >&2
  exit 1
}

# The row does not run here: a package it needs cannot be had. Exits 77, ctest's skip.
matrix_skip() { # why
  echo "MATRIX-SKIPPED|$matrix_name|$1"
  echo "SKIPPED: $1"
  exit 77
}
