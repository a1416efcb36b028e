#!/usr/bin/env bash
# Builds zol, starts the local stand-in service, and tours the commands against it.
#
# Installs the build's Debian packages first when any is missing (through sudo unless run as
# root). Nothing outside the repository's build/ directory and a temporary directory is
# touched: the tour runs with a throw-away configuration directory.
#
# Environment: JOBS (parallel build jobs, default 2).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# What the build needs (the README's quick start installs the same), and the demo besides:
# scripts/packages.txt. apt_get waits for apt's locks.
# shellcheck source=scripts/apt.sh
. scripts/apt.sh
mapfile -t packages < <(packages_in build demo)
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "demo: not a Debian system; make sure these are installed: ${packages[*]}" >&2
else
  install_missing "${packages[@]}"
fi

echo "demo: building zol into build/ (Release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zol -j "${JOBS:-2}"

python=/usr/bin/python3
[[ -x $python ]] || python=python3

work="$(mktemp -d "${TMPDIR:-/tmp}/zol-demo.XXXXXX")"
standin_pid=""
cleanup() {
  if [[ -n $standin_pid ]]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$python" tests/e2e/standin.py --state-dir "$work/standin" >"$work/standin.json" \
  2>"$work/standin.log" &
standin_pid=$!
for _ in $(seq 100); do
  [[ -s $work/standin.json ]] && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "demo: the stand-in service did not start:" >&2
    cat "$work/standin.log" >&2
    exit 1
  fi
  sleep 0.1
done
info() { "$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
  "$work/standin.json" "$1"; }
https_port="$(info https_port)"
token="$(info token)"
base_url="https://localhost:$https_port"

# The tour's environment: the freshly built zol first on PATH, an empty configuration
# directory, and the stand-in's own certificate authority as the trusted roots.
export PATH="$repo/build:$PATH"
export XDG_CONFIG_HOME="$work/config"
SSL_CERT_FILE="$(info ca_file)"
export SSL_CERT_FILE
unset ZOL_API_KEY ZOL_BASE_URL HTTPS_PROXY https_proxy HTTP_PROXY http_proxy
mkdir -p "$XDG_CONFIG_HOME"

# Writes one word as a shell would need it typed, in single quotes when it holds specials.
quote() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$1"
  else
    local q="'\\''"
    printf "'%s'" "${1//\'/$q}"
  fi
}

show() {
  printf '\n$'
  local word
  for word in "$@"; do
    printf ' %s' "$(quote "$word")"
  done
  printf '\n'
}

# Runs one command of the tour after printing its command line; a failure is shown, not fatal.
run() {
  show "$@"
  local rc=0
  "$@" || rc=$?
  if ((rc != 0)); then
    printf '(exit status %d)\n' "$rc"
  fi
  return 0
}

echo
echo "demo: stand-in service at $base_url (and http://127.0.0.1:$(info http_port))"
echo "demo: configuration in $XDG_CONFIG_HOME"

run zol version
run zol auth set "$token"

config="$XDG_CONFIG_HOME/zol/config.json"
printf '\n# point the configuration at the stand-in: base_url = %s\n' "$base_url"
if [[ -f $config ]]; then
  "$python" - "$config" "$base_url" <<'EOF'
import json, sys
path, base = sys.argv[1], sys.argv[2]
with open(path) as f:
    config = json.load(f)
config["base_url"] = base
with open(path, "w") as f:
    f.write(json.dumps(config, indent=2) + "\n")
EOF
else
  echo "# (no configuration file was written; using ZOL_API_KEY and ZOL_BASE_URL instead)"
  export ZOL_API_KEY="$token" ZOL_BASE_URL="$base_url"
fi

run zol quota
run zol list --limit 2
run zol search climate change

video="https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42"
show zol submit --lang en "$video"
rc=0
submitted="$(zol submit --lang en "$video")" || rc=$?
if [[ -n $submitted ]]; then
  printf '%s\n' "$submitted"
fi
if ((rc != 0)); then
  printf '(exit status %d)\n' "$rc"
fi
id="$(printf '%s' "$submitted" | "$python" -c 'import json,sys; print(json.load(sys.stdin)["id"])' \
  2>/dev/null)" || id="bW5zH1eJ6u"

run zol status "$id"
run zol status "$id"

summary="A test video, submitted by the demo. It has no real content."
printf '\n$ echo %s | zol summary set %s\n' "$(quote "$summary")" "$(quote "$id")"
rc=0
printf '%s\n' "$summary" | zol summary set "$id" || rc=$?
if ((rc != 0)); then
  printf '(exit status %d)\n' "$rc"
fi
run zol summary get "$id"

echo
echo "# and one that fails: an identifier the service does not know"
run zol get no-such-transcript

echo
echo "demo: done; the stand-in service stops now"
