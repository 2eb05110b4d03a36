#!/usr/bin/env bash
# Searching one tree two ways, for five queries: a word, two words (AND), a quoted phrase, a word
# without another (NOT), and a word found in about 1% of the messages (picked from KepFind's
# index once, one that notmuch finds about as often; kept in BASE/word; WORD chooses another):
#   in one process  bench/SearchBench --runs (the catalog opened once, as in the running program)
#                   beside bench/NotmuchCount (libnotmuch, the database opened once): one
#                   warm-up, then RUNS (50) timed searches per query: median and 95th percentile
#   first search    the search's own time in a fresh SearchBench process (median of PROCS runs)
#   whole process   SearchBench (start, open, search, exit) beside `notmuch count`, PROCS (7)
#                   runs each after one warm-up: median wall and CPU (user + system) ms
#   whole run       bench/SearchRunBench (the program's search run: the search, then "Current
#                   Search" emptied and filled, on a copy of the catalog) beside `notmuch search
#                   --output=messages`, PROCS runs each: median ms (no target)
# Prints the messages each finds (the tokenisers differ, so the counts may differ: both are
# printed), the figures, and the ratios beside their targets: in-process median <= 1.0x
# libnotmuch's, whole process <= 1.0x `notmuch count`; the first search of a fresh process
# under a time limit (100 ms up to 100,000 messages, 300 ms above; FIRST_LIMIT_MS sets another),
# its ratio to the warm median printed beside it (no longer a target).
#
# Usage: bench/search-compare.sh SCRATCH
#   SCRATCH: the folder bench/sync-compare.sh printed (its SCRATCH/search: the catalog and the
#   notmuch database as the first index left them), or the one bench/index-compare.sh printed.
#   RUNS, PROCS, WORD, FIRST_LIMIT_MS as above; BUILD: build folder (default ./build).
#   CPU: a processor number; every timed command of both tools then runs on that one processor
#   (`taskset -c CPU`). On a virtual machine the processors need not be equal (a host's
#   processor shared with another guest's work): unpinned, the two tools' runs may land on
#   processors of different speed, and their ratio shows the processors, not the tools.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
scratch=$(realpath "$1")
base=$scratch
[ -d "$scratch/search" ] && base=$scratch/search
runs=${RUNS:-50}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
procs=${PROCS:-7}
# (realpath: a catalog linked there by sync-compare.sh SEARCH_LINKS=1 is copied, not its link)
catalog=$(realpath "$base/catalog")
export NOTMUCH_CONFIG=$base/notmuch-config
nmdb=$(sed -n 's/^path=//p' "$NOTMUCH_CONFIG")
export HOME=$base/nmhome
# KepFind's own settings and logs stay in the scratch folder too.
export XDG_CONFIG_HOME=$base/kfhome/config XDG_DATA_HOME=$base/kfhome/data
export XDG_CACHE_HOME=$base/kfhome/cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
echo "catalog: $catalog; notmuch database: $nmdb${CPU:+; every timed run on processor $CPU}; load: $(uptime)"

if [ -n "${WORD:-}" ]; then
  word=$WORD
else
  # Of KepFind's twenty words nearest to 1%, the first that notmuch finds about as often (within
  # a quarter): a word only one of them indexes (say, in an attachment) would time nothing.
  if [ ! -s "$base/word" ]; then
    "$build/bench/SearchBench" "$catalog" --pick-word --candidates=20 > "$base/word-candidates"
    while IFS=$'\t' read -r w found; do
      kf_n=${found%% *}
      nm_n=$(notmuch count -- "$w")
      if awk -v a="$kf_n" -v b="$nm_n" 'BEGIN { exit !(b >= 0.75 * a && b <= 1.25 * a) }'; then
        printf '%s\t%s (notmuch: %s)\n' "$w" "$found" "$nm_n" > "$base/word"
        break
      fi
    done < "$base/word-candidates"
    [ -s "$base/word" ] || head -1 "$base/word-candidates" > "$base/word"
  fi
  word=$(cut -f1 "$base/word")
  echo "word in about 1% of the messages: $(cat "$base/word")"
fi
# KepFind's phrase and notmuch's query of each case.
labels=(word and phrase not rare)
kf_q=("patch" "patch thread" '"the patch"' "patch -thread" "$word")
nm_q=("patch" "patch and thread" '"the patch"' "patch and not thread" "$word")

# ---- In one process ---------------------------------------------------------------------------
# Rows of "messages first median p95 cpu-median cpu-p95" (the last six columns), one per query.
"${pin[@]}" "$build/bench/SearchBench" "$catalog" --runs="$runs" "${kf_q[@]}" | tee "$base/kf-runs.out"
rows() { awk 'NR > 1 { print $(NF - 5), $(NF - 4), $(NF - 3), $(NF - 2), $(NF - 1), $NF }' "$1"; }
mapfile -t kf_rows < <(rows "$base/kf-runs.out")
nm_rows=()
if [ -x "$build/bench/NotmuchCount" ]; then
  "${pin[@]}" "$build/bench/NotmuchCount" "$nmdb" --runs="$runs" "${nm_q[@]}" | tee "$base/nm-runs.out"
  mapfile -t nm_rows < <(rows "$base/nm-runs.out")
else
  echo "(bench/NotmuchCount was not built: libnotmuch not found)"
fi

# ---- Whole processes --------------------------------------------------------------------------
# proc_ms COMMAND...: median wall ms and median CPU ms of PROCS runs (after one warm-up), and,
# for SearchBench, the median of the search's own ms and page faults (its line 3's last two
# columns).
# CPU seconds of the shell's waited-for children so far (`times` runs in this shell, not in a
# subshell, whose own children would start from nothing).
cpu_children() {
  times > "$base/times.out"
  awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); s += a[1] * 60 + a[2] } print s }' \
    "$base/times.out"
}
proc_ms() {
  "$@" > /dev/null 2>&1 || true
  local walls=() cpus=() searches=() faults=() i t0 c0 t1 c1 out
  for ((i = 0; i < procs; i++)); do
    cpu_children > "$base/c0"
    t0=$EPOCHREALTIME
    "$@" > "$base/proc.out" 2> /dev/null || true
    t1=$EPOCHREALTIME
    cpu_children > "$base/c1"
    c0=$(< "$base/c0")
    c1=$(< "$base/c1")
    out=$(< "$base/proc.out")
    walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
    cpus+=("$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
    searches+=("$(awk 'NR == 3 { print $NF }' <<< "$out")")
    # (a SearchBench without the faults column, an older build's, gives none)
    faults+=("$(awk 'NR == 1 { f = / faults / } NR == 3 { print f ? $(NF - 1) : "-" }' <<< "$out")")
  done
  med() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }
  echo "$(med "${walls[@]}") $(med "${cpus[@]}") $(med "${searches[@]}") $(med "${faults[@]}")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b <= 0) print "-"; else printf "%.2f", a / b }'; }
declare -a kf_proc nm_proc
for i in "${!labels[@]}"; do
  kf_proc[i]=$(proc_ms "${pin[@]}" "$build/bench/SearchBench" "$catalog" "${kf_q[i]}")
  nm_proc[i]=$(proc_ms "${pin[@]}" notmuch count -- "${nm_q[i]}")
done

# ---- The whole search run ---------------------------------------------------------------------
# What a user waits for after pressing Search in the program: the search, then "Current Search"
# emptied and filled with the messages found (SearchRunBench, on a copy of the catalog, since
# the run writes), beside notmuch listing the messages a query finds. Median ms of the runs.
rm -rf "$base/run-catalog"
cp -a "$catalog" "$base/run-catalog"
"${pin[@]}" "$build/bench/SearchRunBench" "$base/run-catalog" --runs="$procs" "${kf_q[@]}" \
  | tee "$base/kf-run.out"
mapfile -t kf_run < <(awk 'NR > 1 { print $(NF - 3), $(NF - 2), $NF }' "$base/kf-run.out")
rm -rf "$base/run-catalog"
declare -a nm_run
for i in "${!labels[@]}"; do
  nm_run[i]=$(proc_ms "${pin[@]}" notmuch search --output=messages -- "${nm_q[i]}")
done

# ---- Summary ----------------------------------------------------------------------------------
field() { awk -v n="$2" '{ print $n }' <<< "$1"; }
echo
echo "load at the end: $(uptime)"
echo "queries: KepFind | notmuch"
for i in "${!labels[@]}"; do printf '  %-6s %-22s | %s\n' "${labels[i]}" "${kf_q[i]}" "${nm_q[i]}"; done
echo
echo "in one process, ms ($runs runs after one warm-up; median and 95th percentile of wall time, median"
echo "of CPU time; KepFind / libnotmuch: target <= 1.00, aim 0.50)"
printf '%-6s %8s %8s %8s %8s %8s %8s %8s %8s %6s %6s\n' query "KF found" "NM found" "KF med" "NM med" \
  "KF p95" "NM p95" "KF cpu" "NM cpu" wall cpu
for i in "${!labels[@]}"; do
  k=${kf_rows[i]:-"- - - - - -"}
  n=${nm_rows[i]:-"- - - - - -"}
  printf '%-6s %8s %8s %8s %8s %8s %8s %8s %8s %6s %6s\n' "${labels[i]}" "$(field "$k" 1)" \
    "$(field "$n" 1)" "$(field "$k" 3)" "$(field "$n" 3)" "$(field "$k" 4)" "$(field "$n" 4)" \
    "$(field "$k" 5)" "$(field "$n" 5)" "$(ratio "$(field "$k" 3)" "$(field "$n" 3)")" \
    "$(ratio "$(field "$k" 5)" "$(field "$n" 5)")"
done
echo
# The limit follows the tree's size (the messages notmuch's database holds).
if [ -z "${FIRST_LIMIT_MS:-}" ]; then
  messages=$(notmuch count -- '*' 2>/dev/null || echo 0)
  FIRST_LIMIT_MS=100
  [ "${messages:-0}" -gt 100000 ] && FIRST_LIMIT_MS=300
fi
echo "first search in a fresh process, ms (KepFind; target: under $FIRST_LIMIT_MS ms; first / warm"
echo "median printed beside it, no target; page faults of the process during the first search)"
printf '%-6s %9s %6s %9s %7s %7s\n' query first under "warm med" ratio faults
for i in "${!labels[@]}"; do
  first=$(field "${kf_proc[i]}" 3)
  med=$(field "${kf_rows[i]:-"- - - - - -"}" 3)
  under=$(awk -v a="$first" -v l="$FIRST_LIMIT_MS" 'BEGIN { if (a == "" || a == "-") print "-"; else print (a < l ? "yes" : "NO") }')
  printf '%-6s %9s %6s %9s %7s %7s\n' "${labels[i]}" "$first" "$under" "$med" "$(ratio "$first" "$med")" \
    "$(field "${kf_proc[i]}" 4)"
done
echo
echo "whole process, median of $procs, ms (KepFind SearchBench / notmuch count: target <= 1.00)"
printf '%-6s %9s %9s %9s %9s %7s %7s\n' query "KF wall" "NM wall" "KF cpu" "NM cpu" "wall x" "cpu x"
for i in "${!labels[@]}"; do
  printf '%-6s %9s %9s %9s %9s %7s %7s\n' "${labels[i]}" "$(field "${kf_proc[i]}" 1)" \
    "$(field "${nm_proc[i]}" 1)" "$(field "${kf_proc[i]}" 2)" "$(field "${nm_proc[i]}" 2)" \
    "$(ratio "$(field "${kf_proc[i]}" 1)" "$(field "${nm_proc[i]}" 1)")" \
    "$(ratio "$(field "${kf_proc[i]}" 2)" "$(field "${nm_proc[i]}" 2)")"
done
echo
echo "the whole search run in the program (the search, then the results folder emptied and filled:"
echo "SearchRunBench, median of $procs runs in one process) / \`notmuch search --output=messages\`"
echo "(median of $procs processes), ms; no target: what a user waits for after pressing Search"
printf '%-6s %9s %9s %9s %9s %7s %7s\n' query "KF found" "KF wall" "NM wall" "NM cpu" "wall x" "cpu x"
for i in "${!labels[@]}"; do
  k=${kf_run[i]:-"- - -"}
  printf '%-6s %9s %9s %9s %9s %7s %7s\n' "${labels[i]}" "$(field "$k" 1)" "$(field "$k" 2)" \
    "$(field "${nm_run[i]}" 1)" "$(field "${nm_run[i]}" 2)" \
    "$(ratio "$(field "$k" 2)" "$(field "${nm_run[i]}" 1)")" \
    "$(ratio "$(field "$k" 3)" "$(field "${nm_run[i]}" 2)")"
done
