# shellcheck shell=bash
# Sourced by every script that installs Debian packages. Defines:
#   apt_get ARGS...         apt-get as root, without questions, waiting for apt's locks
#   packages_in GROUP...    the packages of those groups of scripts/packages.txt, one a line
#   install_missing PKG...  apt_get update and install for those of PKG not installed yet
# Root runs apt-get itself; anyone else goes through the caller's as_root when it defines one
# (the library builds use sudo -n, never prompting), else through sudo. apt-get's own output
# goes to standard error, so that a script whose standard output is its answer can use these.
#
# Waiting for the locks: another apt-get or unattended-upgrades (a freshly booted machine runs
# its daily update) may hold the package lists' lock (/var/lib/apt/lists/lock), the downloads'
# lock (/var/cache/apt/archives/lock) or dpkg's (/var/lib/dpkg/lock-frontend). apt's
# DPkg::Lock::Timeout waits for dpkg's only: apt-get update and a download fail at once with
# "Could not get lock". apt takes these locks with fcntl, which flock(1) neither sees nor
# blocks, so instead a run that failed for a lock is started again, every few seconds, until
# ZOL_APT_LOCK_WAIT seconds (900 by default) have passed. A run that failed for a lock has
# changed nothing, so running it again is safe.

zol_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

apt_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif declare -F as_root >/dev/null; then
    as_root "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "not root, and no sudo to run as root: $*" >&2
    return 1
  fi
}

apt_get() {
  local wait=${ZOL_APT_LOCK_WAIT:-900} interval=${ZOL_APT_LOCK_INTERVAL:-3}
  local deadline=$((SECONDS + wait)) err rc said=0
  err=$(mktemp "${TMPDIR:-/tmp}/zol-apt.XXXXXX")
  while :; do
    rc=0
    # English messages, so that a lock's can be told from the others in any locale.
    apt_as_root env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 LANGUAGE= \
      apt-get -q -o DPkg::Lock::Timeout="$wait" -o APT::Get::Assume-Yes=true "$@" \
      >&2 2> >(tee "$err" >&2) || rc=$?
    wait $! 2>/dev/null || true   # the tee, so that $err is complete
    # Only a lock that another process holds ("Could not get lock", said once the lock file is
    # open); a lock file that cannot be opened (no root, say) is followed by the same "Unable to
    # lock" lines, and waiting would not help.
    if ((rc == 0)) || ! grep -q '^E: Could not get lock' "$err" ||
       ((SECONDS >= deadline)); then
      rm -f "$err"
      return "$rc"
    fi
    if ((said == 0)); then
      echo "apt: another package manager holds a lock; trying again every ${interval} s for up to ${wait} s" >&2
      said=1
    fi
    sleep "$interval"
  done
}

packages_in() {
  local group
  for group in "$@"; do
    awk -v want="$group:" '$1 == want { for (i = 2; i <= NF; i++) print $i }' \
      "$zol_scripts_dir/packages.txt"
  done
}

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}" >&2
  apt_get update
  apt_get install "${missing[@]}"
}
