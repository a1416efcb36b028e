#!/usr/bin/env bash
# Times zol beside curl --compressed on gzip answers of about 5 and 10 MB, served by nginx on
# loopback with sendfile and tcp_nopush on (Debian's configuration), and prints every run as a
# distribution: a run that waits for a delayed acknowledgement takes 40 ms or more longer, which
# a median hides.
#
#   bench/gzip_wait.sh [--runs N] [--zol PATH] [--before PATH] [--nopush on|off] [--capture]
#                      [--keep DIR]
#
# --before times a second zol (say, a build of an older commit) in the same hyperfine run.
# --nopush off serves with tcp_nopush off, where no run is expected to wait. --capture also
# records the connections with tcpdump (as root) and counts, per command, those with a silence of
# 30 ms or more inside: the wait itself, which a busy machine's noise in the times cannot fake.
# --keep leaves the hyperfine results (JSON, every run's time) and any captures in DIR. Without --zol it builds a Release zol in
# build-bench. This is a benchmark, not a test: nothing here fails on a slow result.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=100
zol=""
before=""
nopush=on
keep=""
capture=false
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --zol) zol="$2"; shift 2 ;;
    --before) before="$2"; shift 2 ;;
    --nopush) nopush="$2"; shift 2 ;;
    --capture) capture=true; shift ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "usage: bench/gzip_wait.sh [--runs N] [--zol PATH] [--before PATH] [--nopush on|off]" \
            "[--capture] [--keep DIR]" >&2
       exit 2 ;;
  esac
done
[[ "$nopush" == on || "$nopush" == off ]] || { echo "--nopush takes on or off" >&2; exit 2; }

tools=(nginx hyperfine curl /usr/bin/python3)
! $capture || tools+=(tcpdump)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "gzip_wait.sh needs $tool" >&2; exit 2; }
done

if [ -z "$zol" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_TESTS=OFF >/dev/null
  cmake --build build-bench --target zol >/dev/null
  zol="$PWD/build-bench/zol"
fi
zol="$(realpath "$zol")"
[ -z "$before" ] || before="$(realpath "$before")"

work="$(mktemp -d)"
nginx_pid=""
tcpdump_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$tcpdump_pid" ] && kill "$tcpdump_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 bench/gzip_wait.py answers "$work"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# nginx corks the connection (TCP_CORK) for the header and the file, then uncorks it with Nagle's
# rule on: its short last segment waits until the segment before it is acknowledged.
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work;
  proxy_temp_path $work;
  fastcgi_temp_path $work;
  uwsgi_temp_path $work;
  scgi_temp_path $work;
  types { }
  default_type application/json;
  sendfile on;
  tcp_nopush $nopush;
  server {
    listen 127.0.0.1:$port;
    location ~ ^/gz/api/transcripts/(\w+)\$ { gzip_static on; alias $work/\$1.json; }
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
base="http://127.0.0.1:$port/gz"
for _ in $(seq 100); do
  curl -s -o /dev/null --compressed "$base/api/transcripts/a5" && break
  sleep 0.05
done

# The base URL and the key go in through the environment hyperfine passes on.
export ZOL_BASE_URL="$base" ZOL_API_KEY="zol_live_benchmark_key"

results="$work/results"
mkdir -p "$results"
echo "zol: $zol"
[ -z "$before" ] || echo "before: $before"
echo "nginx: sendfile on, tcp_nopush $nopush; answers: $(stat -c '%n %s' "$work"/*.gz | sed "s|$work/||" | tr '\n' ' ')"
echo

for answer in a5 a10; do
  commands=(-n zol "$zol get $answer")
  [ -z "$before" ] || commands+=(-n "zol (before)" "$before get $answer")
  commands+=(-n "curl --compressed" "curl -s --compressed -o /dev/null $base/api/transcripts/$answer")
  if $capture; then
    tcpdump -i lo -nn -s 96 -B 16384 --immediate-mode -U -w "$results/$answer-gzip.pcap" "tcp port $port" 2>"$work/tcpdump.err" &
    tcpdump_pid=$!
    for _ in $(seq 100); do grep -q "listening on" "$work/tcpdump.err" && break; sleep 0.05; done
  fi
  # hyperfine's warnings about outliers are the point here: kept out of the way unless it fails.
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$results/$answer-gzip.json" \
    "${commands[@]}" >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
  if $capture; then
    sleep 0.5
    kill -INT "$tcpdump_pid"
    wait "$tcpdump_pid" || true
    tcpdump_pid=""
    tcpdump -r "$results/$answer-gzip.pcap" -nn -tt 2>/dev/null >"$results/$answer-gzip.txt"
  fi
done

/usr/bin/python3 bench/gzip_wait.py report "$results/a5-gzip.json" "$results/a10-gzip.json"
if $capture; then
  for answer in a5 a10; do
    /usr/bin/python3 bench/gzip_wait.py silences 3 "$results/$answer-gzip.txt" "$results/$answer-gzip.json"
  done
fi
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$results"/* "$keep"/
fi
