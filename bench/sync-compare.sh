#!/usr/bin/env bash
# A full synchronisation of one Maildir tree beside three indexers, each on its own copy of the
# tree and with its own settings in a scratch folder (HOME and the tools' configs point there):
#   KepFind  bench/SyncBench: the synchronisation task filling a new catalog ("Synchronize new
#            catalog": every item read and filed), with the word index
#   notmuch  `notmuch new`
#   mu       `mu init` then `mu index`
#   mairix   `mairix` over the tree (its ratio is printed, not a target)
# Prints wall time, peak memory (/usr/bin/time -v) and database size of each, then the ratios
# of KepFind's figures to the others' (targets: time <= 0.3x notmuch, <= 0.5x mu; memory <=
# notmuch).
#
# Usage: bench/sync-compare.sh MAILDIR [SCRATCH]     (BUILD: build folder, default ./build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
maildir=$(realpath "$1")
scratch=${2:-$(mktemp -d /tmp/kf-sync-compare.XXXXXX)}
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
messages=$(find "$maildir" -type f \( -path '*/cur/*' -o -path '*/new/*' \) | wc -l)
for t in kf nm mu mx; do [ -d "$scratch/maildir-$t" ] || cp -a "$maildir" "$scratch/maildir-$t"; done

. "$here/compare-lib.sh"
mb() { du -sm "$1" | cut -f1; }
export HOME=$scratch/home
mkdir -p "$HOME"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache

echo "== KepFind: synchronisation of $messages messages into a new catalog, with the word index"
rm -rf "$scratch/catalog"
/usr/bin/time -v -o "$scratch/kf.time" "$build/bench/SyncBench" "$scratch/maildir-kf" "$scratch/catalog" |
  tee "$scratch/kf.out"

echo "== notmuch new"
notmuch_config "$scratch" "$scratch/maildir-nm"
/usr/bin/time -v -o "$scratch/nm.time" notmuch new --quiet

echo "== mu index"
rm -rf "$scratch/mu"
mu init --muhome="$scratch/mu" --maildir="$scratch/maildir-mu" >/dev/null
/usr/bin/time -v -o "$scratch/mu.time" mu index --muhome="$scratch/mu" --quiet

echo "== mairix"
cat > "$scratch/mairixrc" <<CFG
base=$scratch/maildir-mx
maildir=...
mfolder=$scratch/mairix-results
database=$scratch/mairix.db
CFG
rm -f "$scratch/mairix.db"
/usr/bin/time -v -o "$scratch/mx.time" mairix -f "$scratch/mairixrc" -F

kf=$(wall_s "$scratch/kf.time"); nm=$(wall_s "$scratch/nm.time")
mu_s=$(wall_s "$scratch/mu.time"); mx=$(wall_s "$scratch/mx.time")
kf_kb=$(peak_kb "$scratch/kf.time"); nm_kb=$(peak_kb "$scratch/nm.time")
mu_kb=$(peak_kb "$scratch/mu.time"); mx_kb=$(peak_kb "$scratch/mx.time")
echo
echo "messages: $messages"
printf '%-28s %10s %12s %14s %10s\n' tool seconds msgs/s "peak RSS kB" "db MB"
row() { printf '%-28s %10s %12.0f %14s %10s\n' "$1" "$2" \
  "$(awk -v n="$messages" -v s="$2" 'BEGIN { print (s > 0 ? n / s : 0) }')" "$3" "$4"; }
row "KepFind SyncBench" "$kf" "$kf_kb" "$(mb "$scratch/catalog")"
row "notmuch new" "$nm" "$nm_kb" "$(mb "$scratch/maildir-nm/.notmuch")"
row "mu index" "$mu_s" "$mu_kb" "$(mb "$scratch/mu")"
row "mairix" "$mx" "$mx_kb" "$(du -sm "$scratch/mairix.db" | cut -f1)"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "time   KepFind/notmuch $(ratio "$kf" "$nm")  (target <= 0.30)"
echo "time   KepFind/mu      $(ratio "$kf" "$mu_s")  (target <= 0.50)"
echo "time   KepFind/mairix  $(ratio "$kf" "$mx")  (no target)"
echo "memory KepFind/notmuch $(ratio "$kf_kb" "$nm_kb")  (target <= 1.00)"
echo "scratch: $scratch"
