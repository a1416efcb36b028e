#!/usr/bin/env bash
# Sets up Wine for running the Windows build's tests, and keeps it up between runs.
#
#   . scripts/wine-env.sh            # in a shell or script: exports the variables below
#   scripts/wine-env.sh CMD ARGS...  # or: run one command with them
#   scripts/wine-env.sh --stop       # end this prefix's Wine server (and its services), unless
#                                    # another run still uses it
#
# WINEPREFIX is ${ZOL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/wine-prefix}, outside the
# checkout. The first use initialises it (slow, once per machine); later uses find it ready.
#
# The Wine server is started persistent and detached, with its standard streams on /dev/null,
# before any test runs. Otherwise the first `wine` of a test starts it, it inherits that test's
# pipes, and ctest waits on them after the test has ended. Wine's own services are started the
# same way, for the same reason.
#
# Programs see AppData only when the caller sets it (Wine's own value is removed), and arguments
# and environment values are read as UTF-8.
#
# Runs that use the same prefix share its server, and ending the server ends every Windows
# program another run has under way: such a program exits with status 1 and prints nothing.
# So each shell that sources this file holds a shared lock on "$WINEPREFIX.users" for as long as
# it lives (its children share that lock), and --stop ends the server only when it can make that
# lock exclusive: when no other run holds one. The lock is no part of the server and of the
# programs set-up starts, which may outlive the run.
#
# Sourced, it also exports ZOL_WINE_USERS_FD (the descriptor holding the lock), ZOL_WINE_READY (the prefix is ready and its server up: the launcher
# tests/windows/zol-wine then starts Wine at once) and, when it started the server itself,
# ZOL_WINE_STARTED_SERVER.

zol_wine_vars() {
  if [ -z "${ZOL_WINEPREFIX:-}${XDG_CACHE_HOME:-}${HOME:-}" ]; then
    # Without them the prefix would land in /.cache.
    echo "wine-env: set ZOL_WINEPREFIX, XDG_CACHE_HOME or HOME to say where the Wine prefix is" >&2
    return 1
  fi
  export WINEPREFIX="${ZOL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zol/wine-prefix}"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # Wine decodes arguments and environment values with the locale's character set; under the C
  # locale "café" would not arrive as UTF-16 "café".
  export LC_ALL=C.UTF-8
  # No Mono or Gecko installer prompts, no menu entries or file associations in the home.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# Opens "$WINEPREFIX.users" as ZOL_WINE_USERS_FD, unless that descriptor is already open on it
# (passed down from the shell that sourced this file).
zol_wine_users_fd() {
  local users="$WINEPREFIX.users"
  if [ -n "${ZOL_WINE_USERS_FD:-}" ] &&
     [ "$(readlink "/proc/$BASHPID/fd/$ZOL_WINE_USERS_FD" 2>/dev/null)" = "$(readlink -f "$users")" ]; then
    return 0
  fi
  exec {ZOL_WINE_USERS_FD}>>"$users" || return 1
  export ZOL_WINE_USERS_FD
}

zol_wine_setup() {
  zol_wine_vars || return 1
  command -v wine >/dev/null && command -v wineserver >/dev/null || {
    echo "wine-env: wine is not installed (scripts/windows-deps.sh installs it)" >&2
    return 1
  }
  mkdir -p "$(dirname "$WINEPREFIX")" || return 1
  zol_wine_users_fd && flock -s "$ZOL_WINE_USERS_FD" || return 1
  local fd=$ZOL_WINE_USERS_FD
  # Wine without the kernel's address-space randomisation, for the reason tests/windows/zol-wine
  # gives: otherwise one start in a few thousand fails at once, without a word, and a reg delete
  # below that failed so would leave Wine's AppData in every program.
  local norandom=()
  if setarch -R true 2>/dev/null; then norandom=(setarch -R); fi

  if [ ! -f "$WINEPREFIX/.zol-ready" ]; then
    (
      flock 8
      if [ ! -f "$WINEPREFIX/.zol-ready" ]; then
        echo "wine-env: initialising the Wine prefix $WINEPREFIX (once)" >&2
        # -w waits for the server that wineboot started to save the registry and exit.
        setsid -w "${norandom[@]}" wine wineboot -i </dev/null >/dev/null 2>&1 {fd}>&- &&
          setsid -w wineserver -w </dev/null >/dev/null 2>&1 {fd}>&- &&
          touch "$WINEPREFIX/.zol-ready"
      fi
    ) 8>"$WINEPREFIX.lock"
    [ -f "$WINEPREFIX/.zol-ready" ] || { echo "wine-env: initialising $WINEPREFIX failed" >&2; return 1; }
  fi

  # wineserver puts itself in the background once it serves the prefix, and fails (status 2)
  # when a server already does. A new one gets Wine's services started here, detached too.
  # Wine's session start puts AppData in the volatile part of the registry, from where it
  # overrides the caller's AppData in every program; with it removed the programs see the
  # caller's AppData, or none. The server keeps that until it ends.
  if setsid -w wineserver -p </dev/null >/dev/null 2>&1 {fd}>&-; then
    setsid -w "${norandom[@]}" wine wineboot </dev/null >/dev/null 2>&1 {fd}>&- || true
    setsid -w "${norandom[@]}" wine reg delete 'HKCU\Volatile Environment' /v APPDATA /f </dev/null >/dev/null 2>&1 {fd}>&- || true
    # So that a script can stop the server it started, and only that one.
    export ZOL_WINE_STARTED_SERVER="$WINEPREFIX"
  fi
  # Tells tests/windows/zol-wine, run by the tests below this shell, that the prefix is ready
  # and its server up, so that it can start Wine straight away.
  export ZOL_WINE_READY="$WINEPREFIX"
  return 0
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  zol_wine_setup
else
  set -euo pipefail
  if [ "${1:-}" = "--stop" ]; then
    zol_wine_vars || exit 1
    zol_wine_users_fd
    # A lock that fails to become exclusive may have been let go meanwhile: it is taken again.
    if ! flock -x -n "$ZOL_WINE_USERS_FD"; then
      flock -s -n "$ZOL_WINE_USERS_FD" || true
      echo "wine-env: another run uses the Wine server of $WINEPREFIX; it stays up" >&2
      exit 0
    fi
    wineserver -k 2>/dev/null || true
    # The caller's lock too: it has no server to hold any more.
    flock -u "$ZOL_WINE_USERS_FD"
    exit 0
  fi
  zol_wine_setup
  if [ $# -gt 0 ]; then exec "$@"; fi
fi
