#!/usr/bin/env bash
# Sets up Wine for running the Windows build's tests, and keeps it up between runs.
#
#   . scripts/wine-env.sh            # in a shell or script: exports the variables below
#   scripts/wine-env.sh CMD ARGS...  # or: run one command with them
#   scripts/wine-env.sh --stop       # end this prefix's Wine server (and its services)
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
# Sourced, it also exports ZOL_WINE_READY (the prefix is ready and its server up: the launcher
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

zol_wine_setup() {
  zol_wine_vars || return 1
  command -v wine >/dev/null && command -v wineserver >/dev/null || {
    echo "wine-env: wine is not installed (scripts/windows-deps.sh installs it)" >&2
    return 1
  }
  mkdir -p "$(dirname "$WINEPREFIX")" || return 1

  if [ ! -f "$WINEPREFIX/.zol-ready" ]; then
    (
      flock 8
      if [ ! -f "$WINEPREFIX/.zol-ready" ]; then
        echo "wine-env: initialising the Wine prefix $WINEPREFIX (once)" >&2
        # -w waits for the server that wineboot started to save the registry and exit.
        setsid -w wine wineboot -i </dev/null >/dev/null 2>&1 &&
          setsid -w wineserver -w </dev/null >/dev/null 2>&1 &&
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
  if setsid -w wineserver -p </dev/null >/dev/null 2>&1; then
    setsid -w wine wineboot </dev/null >/dev/null 2>&1 || true
    setsid -w wine reg delete 'HKCU\Volatile Environment' /v APPDATA /f </dev/null >/dev/null 2>&1 || true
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
    wineserver -k 2>/dev/null || true
    exit 0
  fi
  zol_wine_setup
  if [ $# -gt 0 ]; then exec "$@"; fi
fi
