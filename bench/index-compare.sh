#!/usr/bin/env bash
# Indexing one Maildir tree two ways, each on its own copy of the tree and with its own settings
# in a scratch folder:
#   KepFind  the tree filed into a new catalog (not timed), then one word-index run over every
#            message (bench/IndexBench: index texts read first, not timed), and one on a copy
#            of the filed catalog with the items read inside the run (--live: the
#            synchronisation's "Update word index" step, reading threads included)
#   notmuch  `notmuch new` on the tree (its time includes reading and parsing the messages)
# Prints times, peak memory (/usr/bin/time -v) and the databases' sizes. The scratch folder is
# kept for bench/search-compare.sh.
#
# Usage: bench/index-compare.sh MAILDIR [SCRATCH]     (BUILD: build folder, default ./build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
maildir=$(realpath "$1")
scratch=${2:-$(mktemp -d /tmp/kf-index-compare.XXXXXX)}
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
kfcopy=$scratch/maildir-kf
nmcopy=$scratch/maildir-nm
catalog=$scratch/catalog
messages=$(find "$maildir" -type f \( -path '*/cur/*' -o -path '*/new/*' \) | wc -l)
[ -d "$kfcopy" ] || cp -a "$maildir" "$kfcopy"
[ -d "$nmcopy" ] || cp -a "$maildir" "$nmcopy"

. "$here/compare-lib.sh"

echo "== KepFind: filing $messages messages (not timed)"
rm -rf "$catalog"
"$build/bench/IndexBench" "$catalog" --maildir="$kfcopy" --file-only
rm -rf "$catalog-live"
cp -a "$catalog" "$catalog-live"
echo "== KepFind: word index"
/usr/bin/time -v -o "$scratch/kf.time" "$build/bench/IndexBench" "$catalog" --maildir="$kfcopy" |
  tee "$scratch/kf.out"
echo "== KepFind: word index, items read in the run"
/usr/bin/time -v -o "$scratch/kf-live.time" "$build/bench/IndexBench" "$catalog-live" \
  --maildir="$kfcopy" --live | tee "$scratch/kf-live.out"

echo "== notmuch new"
export HOME=$scratch/nmhome
mkdir -p "$HOME"
notmuch_config "$scratch" "$nmcopy"
/usr/bin/time -v -o "$scratch/nm.time" notmuch new --quiet
nm_count=$(notmuch count '*')

kf_run=$(sed -n 's/^indexing run *\([0-9.]*\) s.*/\1/p' "$scratch/kf.out")
kf_rate=$(sed -n 's/^indexing run .* s, \([0-9]*\) messages.*/\1/p' "$scratch/kf.out")
kf_run_peak=$(sed -n 's/^peak memory *\([0-9]*\) kB.*/\1/p' "$scratch/kf.out")
kf_index_mb=$(sed -n 's/^index tables on disk *\([0-9.]*\) MB/\1/p' "$scratch/kf.out")
kf_catalog_mb=$(du -sm "$catalog" | cut -f1)
kf_live=$(sed -n 's/^indexing run *\([0-9.]*\) s.*/\1/p' "$scratch/kf-live.out")
kf_live_rate=$(sed -n 's/^indexing run .* s, \([0-9]*\) messages.*/\1/p' "$scratch/kf-live.out")
kf_live_peak=$(sed -n 's/^peak memory *\([0-9]*\) kB.*/\1/p' "$scratch/kf-live.out")
nm_wall=$(wall_s "$scratch/nm.time")
nm_db_mb=$(du -sm "$nmcopy/.notmuch" | cut -f1)

echo
echo "messages: $messages (notmuch indexed $nm_count)"
printf '%-34s %10s %12s %14s %12s\n' tool seconds msgs/s "peak RSS kB" "db MB"
printf '%-34s %10s %12s %14s %12s\n' "KepFind index run (texts read)" "$kf_run" "$kf_rate" \
  "$kf_run_peak" "${kf_index_mb:-?} (catalog $kf_catalog_mb)"
printf '%-34s %10s %12s %14s %12s\n' "KepFind index run (items read)" "$kf_live" \
  "$kf_live_rate" "$kf_live_peak" ""
printf '%-34s %10s %12s %14s %12s\n' "KepFind IndexBench process" "$(wall_s "$scratch/kf.time")" "" \
  "$(peak_kb "$scratch/kf.time")" ""
printf '%-34s %10s %12.0f %14s %12s\n' "notmuch new (parse + index)" "$nm_wall" \
  "$(awk -v n="$messages" -v s="$nm_wall" 'BEGIN { print (s > 0 ? n / s : 0) }')" \
  "$(peak_kb "$scratch/nm.time")" "$nm_db_mb"
echo "scratch: $scratch"
