#!/usr/bin/env bash
# KepFind's synchronisation beside three indexers, phase by phase, each tool on its own copy of
# one Maildir tree and with its own settings in a scratch folder (HOME and the tools' configs
# point there):
#   KepFind  bench/SyncBench: the first index fills a new catalog ("Synchronize new catalog",
#            with the word index); later phases run the fast synchronisation every start of the
#            program runs, or the full one, on that catalog (its settings kept in SCRATCH/kfenv),
#            each followed by the word index's run over what it queued (--index), as the peers
#            index what they find
#   notmuch  `notmuch new`          mu  `mu init` once, then `mu index`
#   mairix   `mairix -f rc`
# Phases, in the order they run:
#   first    first index of the tree
#   rescan   re-scan with nothing changed: the catalog's last synchronisation set just past the
#            copies' time plus the fast run's margin of 1.5 hours (KepFind reads a file's status
#            change time too, which a copy sets to now and nothing can date back); the copies'
#            files and folders are dated three days back before the first index, as a store's
#            mail mostly is, so that no file falls inside the margin
#   add      ADD (1,000) new messages (shared/tools/make-corpus --seed ADD_SEED), the same files
#            put into each copy's folders' new/ (and dated now, as new mail is); a fast run
#   remove   the same messages removed again; KepFind runs a full synchronisation (and, before
#            it, the same run untimed under strace on copies of its catalog and settings, for
#            the files it opens)
#   touch    the worst case of the re-scan: every file of each copy, and its cur/ and new/
#            folders, dated now (every file inside the fast run's margin, and no folder time a
#            skip could trust); a fast run (last run last)
# For each phase and tool: wall seconds, CPU seconds (user + system, the steady figure on a
# shared machine), peak memory, and the machine's load; then the ratios beside their targets.
# After the first index the catalog and notmuch's database are copied to SCRATCH/search for
# bench/search-compare.sh.
#
# Usage: bench/sync-compare.sh MAILDIR [SCRATCH]
#   BUILD        build folder (default ./build)
#   TOOLS        the tools to run (default "kf nm mu mx")
#   ADD, ADD_SEED  messages added and removed (default 1000) and their corpus seed (default 7)
#   FOLDERS_PAIR "FEW MANY": two trees of the same messages in few and in many folders
#                (e.g. /work/corpus/5k-8f and 5k-200f): KepFind's first index of each is timed too
#   PHASES       the phases to run, of "first rescan add remove touch" (the default: all); they
#                run in the order above whatever the order given
#   REUSE=1      use SCRATCH as an earlier run left it: its results and logs are kept (a phase run
#                again replaces its row), and the copies, catalog and databases of the tools whose
#                first index is not in PHASES are used as they are (phases after the first index
#                need that, so without a first index in PHASES REUSE=1 is required). A reused
#                scratch must not have been through touch, which leaves every file inside the
#                fast run's margin
#   LINK_COPIES=1  one copy of the tree (SCRATCH/tree, made once and kept: delete it to copy the
#                tree again) and each tool's copy its hard links: a million-message tree is
#                4.3 GB a copy, and the tools then read one tree in the page cache rather than
#                four. No tool writes into a message file; the dating back and the touch phase
#                reach every copy at once, which they reach anyway
#   SEARCH_LINKS=1 SCRATCH/search points to the catalog and notmuch's database instead of
#                holding copies: run bench/search-compare.sh before any later phase changes them
# Without REUSE the copies are made afresh on every run; SCRATCH keeps the logs (SCRATCH/logs)
# and results.
#
# A million messages (make-corpus DIR 1000000): notmuch's first index takes about half an hour,
# so take it once, in a run of its own, and the searches on the first index's databases:
#   s=/work/scratch/bench/s1m; export LINK_COPIES=1 SEARCH_LINKS=1 REUSE=1
#   TOOLS=nm PHASES=first taskset -c 6-7 bench/sync-compare.sh /work/corpus/1m $s &
#   # beside it, once it prints "== first index" (its copy made):
#   TOOLS="kf mx" PHASES=first taskset -c 2-5 bench/sync-compare.sh /work/corpus/1m $s
#   wait; CPU=7 bench/search-compare.sh $s
#   TOOLS="kf nm mx" PHASES="rescan add remove" bench/sync-compare.sh /work/corpus/1m $s
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
tools=${TOOLS:-kf nm mu mx}
add_count=${ADD:-1000}
add_seed=${ADD_SEED:-7}
maildir=$(realpath "$1")
scratch=${2:-$(mktemp -d /tmp/kf-sync-compare.XXXXXX)}
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
phases=${PHASES:-first rescan add remove touch}
reuse=${REUSE:-}
logs=$scratch/logs
results=$scratch/results.tsv
has() { [[ " $tools " == *" $1 "* ]]; }
runs() { [[ " $phases " == *" $1 "* ]]; }
for p in $phases; do
  case $p in first | rescan | add | remove | touch) ;; *) echo "unknown phase: $p" >&2; exit 2 ;; esac
done
if [ -z "$reuse" ]; then
  if ! runs first; then
    echo "the phases after the first index need one: add first to PHASES, or REUSE=1" >&2
    exit 2
  fi
  rm -rf "$logs"
  : > "$results"
elif runs first; then
  # The tools indexed afresh lose their earlier rows; the others keep theirs.
  touch "$results"
  awk -F'\t' -v t=" $tools " 'index(t, " " $2 " ") == 0' "$results" > "$results.new"
  mv "$results.new" "$results"
fi
mkdir -p "$logs"
touch "$results"
name() { case $1 in kf) echo KepFind ;; nm) echo notmuch ;; mu) echo mu ;; mx) echo mairix ;; esac; }

. "$here/compare-lib.sh"
export HOME=$scratch/home
mkdir -p "$HOME"
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache

messages=$(find "$maildir" -type f \( -path '*/cur/*' -o -path '*/new/*' \) | wc -l)
echo "tree: $maildir ($messages messages); scratch: $scratch; load: $(uptime)"

# measure PHASE TOOL COMMAND...: runs the command under /usr/bin/time and adds a result row
# (phase, tool, wall s, CPU s, peak kB, load); its output goes to SCRATCH/logs/PHASE-TOOL.log.
measure() {
  local phase=$1 tool=$2
  shift 2
  local out=$logs/$phase-$tool load
  load=$(cut -d' ' -f1 /proc/loadavg)
  if ! /usr/bin/time -o "$out.time" -f '%e %U %S %M' "$@" > "$out.log" 2>&1; then
    echo "!! $(name "$tool") failed in phase $phase: see $out.log" >&2
    tail -5 "$out.log" >&2
  fi
  local wall user sys kb
  read -r wall user sys kb < <(tail -1 "$out.time")
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$phase" "$tool" "$wall" "$cpu" "$kb" "$load" >> "$results"
  printf '   %-8s %-8s wall %8s s  cpu %8s s  peak %7s MB  load %s\n' "$phase" "$(name "$tool")" \
    "$wall" "$cpu" "$((kb / 1024))" "$load"
}

# The copies, dated three days back (files and folders alike), for the tools whose first index
# runs (a reused scratch keeps the others').
old=$(($(date +%s) - 3 * 86400))
if runs first; then
  if [ -n "${LINK_COPIES:-}" ] && [ ! -d "$scratch/tree" ]; then
    cp -a "$maildir" "$scratch/tree.partial"
    mv "$scratch/tree.partial" "$scratch/tree"
  fi
  for t in $tools; do
    rm -rf "$scratch/maildir-$t"
    if [ -n "${LINK_COPIES:-}" ]; then
      cp -al "$scratch/tree" "$scratch/maildir-$t"
    else
      cp -a "$maildir" "$scratch/maildir-$t"
    fi
    find "$scratch/maildir-$t" -exec touch -h -d "@$old" {} +
  done
fi
# A reused scratch may hold copies of fewer tools than TOOLS names.
for t in $tools; do
  if [ ! -d "$scratch/maildir-$t" ]; then
    echo "($(name "$t") left out: no copy of its tree in $scratch)"
    tools=$(echo " $tools " | sed "s/ $t / /; s/^ *//; s/ *$//")
  fi
done
# A file's status change time cannot be dated back, and the store takes the later of a file's
# modification and status change times as its last change (a flag change is a rename): every
# copied file changed "now" as far as the fast run can tell. So KepFind's fast runs are given a
# last synchronisation just past the copies' time plus the fast run's margin (1.5 hours): no
# copied file is inside the margin, and mail added after the copies were made is.
# kf_last_sync_age [SINCE]: the age that puts the fast run's bound at SINCE (seconds since the
# epoch; default just past the copies). `date +%s` rounds down and SyncBench reads the clock a
# moment later than this shell, so the bound may fall up to about a second after SINCE: the
# copies' times are at most copied + 1, and added mail is dated at least two seconds after its
# SINCE (see the +1,000 phase).
# A reused scratch keeps the time KepFind's copy was made. Hard-linked copies share their files,
# so making (or dating back) any of them changes the status change time of KepFind's files too.
if runs first && { has kf || [ -n "${LINK_COPIES:-}" ]; }; then
  copied=$(date +%s)
  echo "$copied" > "$scratch/copied-kf"
else
  copied=$(cat "$scratch/copied-kf" 2> /dev/null || date +%s)
fi
kf_last_sync_age() {
  local since=${1:-$((copied + 2))}
  echo $(($(date +%s) - since - 5400))
}

kf_sync() {  # PHASE ARGS...: SyncBench on the catalog with its kept settings
  local phase=$1
  shift
  measure "$phase" kf "$build/bench/SyncBench" "$scratch/maildir-kf" "$scratch/catalog" \
    --env="$scratch/kfenv" "$@"
  grep -E '^(sync:|messages filed|cpu seconds|cpu by phase)' "$logs/$phase-kf.log" | sed 's/^/            /'
}
# kf_count_opens PHASE ARGS...: the same run as kf_sync's, untimed, on copies of the catalog and
# its settings, under strace: how many files KepFind's run opens (openat calls), and how many of
# them are message files (in a cur/ or new/ folder of the tree). Written to SCRATCH/opens-PHASE.
kf_count_opens() {
  local phase=$1
  shift
  command -v strace > /dev/null || return 0
  rm -rf "$scratch/opens-catalog" "$scratch/opens-kfenv"
  cp -a "$scratch/catalog" "$scratch/opens-catalog"
  cp -a "$scratch/kfenv" "$scratch/opens-kfenv"
  strace -f -e trace=openat -o "$logs/$phase-kf.openat" "$build/bench/SyncBench" "$scratch/maildir-kf" \
    "$scratch/opens-catalog" --env="$scratch/opens-kfenv" "$@" > /dev/null 2>&1 || true
  local all messages
  all=$(grep -c 'openat(' "$logs/$phase-kf.openat" || true)
  messages=$(grep 'openat(' "$logs/$phase-kf.openat" | grep -cE "\"$scratch/maildir-kf/(.*/)?(cur|new)/[^\"]+\"" || true)
  echo "$all $messages" > "$scratch/opens-$phase"
  echo "            openat calls (untimed run under strace): $all, of message files: $messages"
  rm -rf "$scratch/opens-catalog" "$scratch/opens-kfenv"
}
nm_new() { measure "$1" nm notmuch new --quiet; }
mu_index() { measure "$1" mu mu index --muhome="$scratch/mu" --quiet; }
mx_index() { measure "$1" mx mairix -f "$scratch/mairixrc"; }

export NOTMUCH_CONFIG=$scratch/notmuch-config
if runs first; then
echo "== first index"
if has kf; then
  rm -rf "$scratch/catalog" "$scratch/kfenv"
  kf_sync first
fi
if has nm; then
  notmuch_config "$scratch" "$scratch/maildir-nm"
  nm_new first
fi
if has mu; then
  rm -rf "$scratch/mu"
  mu init --muhome="$scratch/mu" --maildir="$scratch/maildir-mu" > /dev/null
  mu_index first
fi
if has mx; then
  cat > "$scratch/mairixrc" <<CFG
base=$scratch/maildir-mx
maildir=...
mfolder=$scratch/mairix-results
database=$scratch/mairix.db
CFG
  rm -f "$scratch/mairix.db"
  mx_index first
fi
has kf && du -sm "$scratch/catalog" | cut -f1 > "$scratch/catalog-mb"
# The freshly indexed catalog and notmuch database, for bench/search-compare.sh (with REUSE=1,
# also when one of the two was indexed by an earlier run).
if { has kf || has nm; } && { has kf || [ -n "$reuse" ]; } && { has nm || [ -n "$reuse" ]; } &&
  [ -d "$scratch/catalog" ] && [ -d "$scratch/maildir-nm/.notmuch" ]; then
  rm -rf "$scratch/search"
  mkdir -p "$scratch/search/nmdb"
  if [ -n "${SEARCH_LINKS:-}" ]; then
    ln -s "$scratch/catalog" "$scratch/search/catalog"
    ln -s "$scratch/maildir-nm/.notmuch" "$scratch/search/nmdb/.notmuch"
  else
    cp -a "$scratch/catalog" "$scratch/search/catalog"
    cp -a "$scratch/maildir-nm/.notmuch" "$scratch/search/nmdb/.notmuch"
  fi
  notmuch_config_file "$scratch/search/notmuch-config" "$scratch/search/nmdb"
fi
fi
kf_catalog_mb=$(cat "$scratch/catalog-mb" 2> /dev/null || echo 0)

if runs rescan; then
echo "== re-scan, nothing changed"
has kf && kf_sync rescan --fast --index --last-sync-age="$(kf_last_sync_age)"
has nm && nm_new rescan
has mu && mu_index rescan
has mx && mx_index rescan
fi

if runs add; then
echo "== +$add_count messages"
rm -rf "$scratch/added"
"$here/../../shared/tools/make-corpus" "$scratch/added" "$add_count" --seed "$add_seed" \
  > /dev/null 2>&1 ||
  /work/shared/tools/make-corpus "$scratch/added" "$add_count" --seed "$add_seed" > /dev/null
# Each copy gets the same files, in the same folders' new/, named as new mail is (no flags) and
# dated now: after the copies' time, and two seconds or more after the fast run's bound.
while [ "$(date +%s)" -lt $((copied + 5)) ]; do sleep 0.2; done
added_since=$(($(date +%s) - 2))
copies=()
for t in $tools; do copies+=("$scratch/maildir-$t"); done
python3 - "$scratch/added" "${copies[@]}" <<'PY'
import os, shutil, sys
source = sys.argv[1]
for root, _, files in os.walk(source):
    if os.path.basename(root) != "cur":
        continue
    folder = os.path.relpath(os.path.dirname(root), source)
    for copy in sys.argv[2:]:
        os.makedirs(os.path.join(copy, folder, "new"), exist_ok=True)
        for f in files:
            shutil.copyfile(os.path.join(root, f), os.path.join(copy, folder, "new", f.split(":")[0]))
PY
has kf && kf_sync add --fast --index --last-sync-age="$(kf_last_sync_age "$added_since")"
has nm && nm_new add
has mu && mu_index add
has mx && mx_index add
fi

if runs remove; then
echo "== -$add_count messages (KepFind: full synchronisation)"
(cd "$scratch/added" && find . -type f -path '*/cur/*' -printf '/%f\n' | sed 's/:.*//') \
  > "$scratch/added.names"
for t in $tools; do
  find "$scratch/maildir-$t" -type f \( -path '*/cur/*' -o -path '*/new/*' \) |
    grep -F -f "$scratch/added.names" | xargs -r rm -f
done
has kf && kf_count_opens remove --full --index
has kf && kf_sync remove --full --index
has nm && nm_new remove
has mu && mu_index remove
has mx && mx_index remove
fi

if runs touch; then
echo "== re-scan, every file inside the margin (files and their folders dated now)"
for t in $tools; do
  find "$scratch/maildir-$t" \( -path '*/cur' -o -path '*/new' -o -path '*/cur/*' -o -path '*/new/*' \) \
    -exec touch -h {} +
done
has kf && kf_sync touch --fast --index --last-sync-age=86400
has nm && nm_new touch
has mu && mu_index touch
has mx && mx_index touch
fi

if [ -n "${FOLDERS_PAIR:-}" ] && has kf; then
  read -r few many <<< "$FOLDERS_PAIR"
  echo "== KepFind first index of the same messages in few and in many folders"
  for tree in few many; do
    src=${!tree}
    rm -rf "$scratch/folders-$tree" "$scratch/folders-$tree-catalog" "$scratch/folders-$tree-env"
    cp -a "$src" "$scratch/folders-$tree"
    measure "folders-$tree" kf "$build/bench/SyncBench" "$scratch/folders-$tree" \
      "$scratch/folders-$tree-catalog" --env="$scratch/folders-$tree-env"
    rm -rf "$scratch/folders-$tree" "$scratch/folders-$tree-catalog" "$scratch/folders-$tree-env"
  done
fi

# ---- Summary -----------------------------------------------------------------------------------
get() {  # PHASE TOOL FIELD(wall|cpu|kb|load)
  awk -F'\t' -v p="$1" -v t="$2" -v f="$3" \
    'BEGIN { c["wall"] = 3; c["cpu"] = 4; c["kb"] = 5; c["load"] = 6 }
     $1 == p && $2 == t { v = $c[f] } END { if (v != "") print v }' "$results"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b <= 0) print "-"; else printf "%.2f", a / b }'; }
echo
echo "messages: $messages; added and removed: $add_count; load at the end: $(uptime)"
printf '%-12s %-8s %10s %10s %9s %6s\n' phase tool "wall s" "cpu s" "peak MB" load
for phase in first rescan touch add remove folders-few folders-many; do
  for t in kf nm mu mx; do
    w=$(get "$phase" "$t" wall)
    [ -n "$w" ] || continue
    printf '%-12s %-8s %10s %10s %9s %6s\n' "$phase" "$(name "$t")" "$w" "$(get "$phase" "$t" cpu)" \
      "$(($(get "$phase" "$t" kb) / 1024))" "$(get "$phase" "$t" load)"
  done
done
has kf && echo "KepFind catalog after the first index: $kf_catalog_mb MB"
echo
echo "ratios (KepFind / peer)                      value   target"
line() { printf '%-44s %6s   %s\n' "$1" "$2" "$3"; }
line "first index  CPU  / mairix" "$(ratio "$(get first kf cpu)" "$(get first mx cpu)")" "<= 3.0 (aim 1.0 in wall time)"
line "first index  wall / mairix" "$(ratio "$(get first kf wall)" "$(get first mx wall)")" "<= 1.5 (aim 1.0)"
line "first index  CPU  / notmuch" "$(ratio "$(get first kf cpu)" "$(get first nm cpu)")" "(none)"
line "first index  CPU  / mu" "$(ratio "$(get first kf cpu)" "$(get first mu cpu)")" "(none)"
line "first index  peak memory, MB" "$(awk -v k="$(get first kf kb)" 'BEGIN { print int(k / 1024) }')" \
  "no worse than before (155 at 100k)"
line "first index  catalog, MB" "$kf_catalog_mb" "no worse than before (228 at 100k)"
line "re-scan, nothing changed  CPU / mairix" "$(ratio "$(get rescan kf cpu)" "$(get rescan mx cpu)")" "<= 1.0"
line "re-scan, nothing changed  CPU / notmuch" "$(ratio "$(get rescan kf cpu)" "$(get rescan nm cpu)")" "aim <= 1.0"
line "re-scan, all inside margin CPU / mairix" "$(ratio "$(get touch kf cpu)" "$(get touch mx cpu)")" "(none: no slower than before)"
line "+$add_count messages  CPU / notmuch" "$(ratio "$(get add kf cpu)" "$(get add nm cpu)")" "<= 1.0"
opens=$( [ -f "$scratch/opens-remove" ] && cat "$scratch/opens-remove" || echo "- -")
line "-$add_count messages (full run)  CPU / notmuch" "$(ratio "$(get remove kf cpu)" "$(get remove nm cpu)")" \
  "<= 1.0; KepFind's openat calls: ${opens% *} (message files: ${opens#* })"
if [ -n "$(get folders-many kf cpu)" ]; then
  line "first index, many / few folders  CPU" \
    "$(ratio "$(get folders-many kf cpu)" "$(get folders-few kf cpu)")" "<= 1.2"
fi
echo "results: $results; logs: $logs"
