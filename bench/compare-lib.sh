# Sourced by the bench/*-compare.sh scripts: the readings of /usr/bin/time -v and the notmuch
# set-up they share.

peak_kb() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
wall_s() {  # "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:12.34" -> seconds
  sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}

# notmuch_config SCRATCH DBPATH: writes SCRATCH/notmuch-config for a database at DBPATH (no
# tags excluded, flags not synchronised), exports NOTMUCH_CONFIG and drops an earlier database,
# so the next `notmuch new` indexes the whole tree.
notmuch_config() {
  notmuch_config_file "$1/notmuch-config" "$2"
  export NOTMUCH_CONFIG=$1/notmuch-config
  rm -rf "$2/.notmuch"
}

# notmuch_config_file FILE DBPATH: writes that configuration to FILE alone.
notmuch_config_file() {
  cat > "$1" <<CFG
[database]
path=$2
[user]
name=Bench
primary_email=bench@example.org
[new]
tags=unread;inbox;
ignore=
[search]
exclude_tags=
[maildir]
synchronize_flags=false
CFG
}
