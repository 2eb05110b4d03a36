#!/usr/bin/env bash
# Searching one tree two ways, each timed as a whole process (start, open, search, exit):
#   KepFind  bench/SearchBench on the catalog indexed by bench/index-compare.sh
#   notmuch  `notmuch count` of the equivalent query on its database of the same tree
# for one word, a quoted phrase and a two-word AND. Each process runs RUNS times (default 7)
# after one warm-up; the table shows the medians, the messages found, and KepFind's time as a
# share of notmuch's (target: at most 0.5).
#
# Usage: bench/search-compare.sh SCRATCH        (the folder index-compare.sh printed)
#   WORD, PHRASE, AND_A, AND_B choose the queries; BUILD: build folder (default ./build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
scratch=$(realpath "$1")
runs=${RUNS:-7}
word=${WORD:-patch}
phrase=${PHRASE:-the patch}
and_a=${AND_A:-patch}
and_b=${AND_B:-thread}
catalog=$scratch/catalog
export HOME=$scratch/nmhome
export NOTMUCH_CONFIG=$scratch/notmuch-config
# KepFind's own settings and logs stay in the scratch folder too.
export XDG_CONFIG_HOME=$scratch/kfhome/config XDG_DATA_HOME=$scratch/kfhome/data
export XDG_CACHE_HOME=$scratch/kfhome/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# Median wall time in milliseconds of RUNS runs of the command (output discarded).
median_ms() {
  "$@" > /dev/null 2>&1 || true
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

kf_count() { "$build/bench/SearchBench" "$catalog" "$1" | awk 'NR == 3 { print $(NF - 1) }'; }

printf '%-28s %10s %10s %12s %12s %8s\n' query "KF found" "NM found" "KF ms" "NM ms" ratio
row() {  # label, KepFind phrase, notmuch query
  local kf_found nm_found kf_ms nm_ms
  kf_found=$(kf_count "$2")
  nm_found=$(notmuch count -- "$3")
  kf_ms=$(median_ms "$build/bench/SearchBench" "$catalog" "$2")
  nm_ms=$(median_ms notmuch count -- "$3")
  printf '%-28s %10s %10s %12s %12s %8.2f\n' "$1" "$kf_found" "$nm_found" "$kf_ms" "$nm_ms" \
    "$(awk -v a="$kf_ms" -v b="$nm_ms" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}
row "word: $word" "$word" "$word"
row "phrase: \"$phrase\"" "\"$phrase\"" "\"$phrase\""
row "and: $and_a $and_b" "$and_a $and_b" "$and_a and $and_b"
