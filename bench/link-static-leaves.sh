#!/usr/bin/env bash
# Link launcher of bench/SearchBench, which is timed as a whole process: runs the link command
# it is given with the leaf libraries that ship a static archive (SQLite, ICU, pugixml, zlib)
# linked from that archive instead of their shared library, so the loader has fewer libraries
# to map and fewer symbols to resolve at every start. A library without its archive stays
# shared. The archives go last, after every static library of ours that uses them.
set -euo pipefail
args=()
tail=()
for arg in "$@"; do
  case "$arg" in
    */libsqlite3.so* | */libicuuc.so* | */libicui18n.so* | */libicudata.so* | */libpugixml.so* | \
      */libz.so*)
      archive="${arg%%.so*}.a"
      if [[ -f "$archive" ]]; then
        tail+=("$archive")
        continue
      fi
      ;;
  esac
  args+=("$arg")
done
if ((${#tail[@]})); then
  # ICU's libraries depend on each other in this order: i18n, uc, data.
  ordered=()
  for name in pugixml sqlite3 icui18n icuuc icudata z; do
    for archive in "${tail[@]}"; do
      [[ "$(basename "$archive")" == "lib$name.a" ]] && ordered+=("$archive")
    done
  done
  args+=("${ordered[@]}" -ldl -lpthread -lm)
fi
exec "${args[@]}"
