#!/usr/bin/env bash
# Checks that a program that only searches (bench/SearchBench) links none of the message units
# and so loads neither GMime nor GLib: they would cost every search process the loader's work
# and the libraries' start (about half the instructions of a process that searches a rare word,
# and some 210 page faults).
# Usage: search-links.sh PROGRAM. Fails, naming what it found, when a link brings them back
# (say, a search unit calling into the application layer, whose folder and message code reads
# messages).
set -euo pipefail
program=$1
status=0
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if bad=$(grep -E '^lib(gmime|glib|gobject|gio)-' <<<"$needed"); then
  echo "$program needs: $bad" >&2
  status=1
fi
# The message units themselves, by their classes (the symbol table of the program's own code).
symbols=$(nm -C "$program")
if units=$(grep -m 5 -E ' (TMdoSession|TMdoBody|TPlatMaildirMessage|TAppMessage|TAppFolder)::' <<<"$symbols"); then
  echo "$program links message units:" >&2
  echo "$units" >&2
  status=1
fi
exit $status
