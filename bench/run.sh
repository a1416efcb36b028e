#!/usr/bin/env bash
# Times zol beside curl and jq on the same answers, served by nginx on loopback: 91 B, 200 KB and
# 25 MB transcript-shaped JSON, and 25 MB of a transcript with word-level timings (dense in short
# tokens), plain and gzip, over http and over https with HTTP/2 (a CA made
# here). Prints hyperfine's medians, zol's ratio to each peer, and peak resident memory.
#
#   bench/run.sh [--runs N] [--zol PATH] [--base PATH] [--cpus LIST] [--only REGEX]
#
# --only times only the cases whose names match REGEX (small-http, small-https-h2,
# medium-https-h2, text1m-plain, large-plain, large-gzip, dense1m-plain, dense-plain, dense-gzip).
# --base adds another zol (an earlier build, say) to every case, timed in the same hyperfine run
# as the first; --cpus runs every command under taskset -c LIST (2 processors: --cpus 0,1).
# Without --zol it builds a Release zol in build-bench. This is a benchmark, not a test: nothing
# here fails on a slow result.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20
zol=""
base=""
cpus=""
only="."
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --zol) zol="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    *) echo "usage: bench/run.sh [--runs N] [--zol PATH] [--base PATH] [--cpus LIST] [--only REGEX]" >&2; exit 2 ;;
  esac
done

packages=(nginx hyperfine jq curl openssl time python3 cmake ninja-build g++ pkg-config
          libcurl4-openssl-dev zlib1g-dev libutf8proc-dev)
# shellcheck source=scripts/apt.sh
. scripts/apt.sh   # install_missing: apt-get, waiting for apt's locks
install_missing "${packages[@]}"

if [ -z "$zol" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_TESTS=OFF >/dev/null
  cmake --build build-bench --target zol >/dev/null
  zol="$PWD/build-bench/zol"
fi
zol="$(realpath "$zol")"
[ -z "$base" ] || base="$(realpath "$base")"
pin=""
[ -z "$cpus" ] || pin="taskset -c $cpus "

work="$(mktemp -d)"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 bench/make_answers.py "$work"

# A CA and a certificate for localhost and 127.0.0.1.
(
  cd "$work"
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=zol bench CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
    -days 2 -extfile ext.cnf 2>/dev/null
)

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http_port=$(free_port)
https_port=$(free_port)

# /plain serves the answers as they are, /gz serves the compressed copies to clients that ask
# for gzip (zol always does).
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
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl http2;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    location ~ ^/plain/api/transcripts/(\w+)\$ { gzip off; alias $work/\$1.json; }
    location ~ ^/gz/api/transcripts/(\w+)\$ { gzip_static on; alias $work/\$1.json; }
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/plain/api/transcripts/small" && break
  sleep 0.05
done

http="http://127.0.0.1:$http_port"
https="https://localhost:$https_port"
key="zol_live_benchmark_key"
export SSL_CERT_FILE="$work/ca.pem"

# zol's command line for an answer: base URL prefix, answer name. The base URL and the key go
# in through the environment hyperfine passes on, not through env(1), which would add a program
# start to zol's time that curl's command does not have.
export ZOL_API_KEY="$key"
zol_get() { echo "ZOL_BASE_URL=$1 $pin$zol get $2 >/dev/null"; }
curl_get() { echo "${pin}curl -s --cacert $work/ca.pem -o /dev/null ${3:-} $1/api/transcripts/$2"; }
curl_jq() { echo "${pin}curl -s --cacert $work/ca.pem ${3:-} $1/api/transcripts/$2 | jq . >/dev/null"; }
# The same for the base zol, when there is one: nothing otherwise.
base_get() { [ -z "$base" ] || echo "ZOL_BASE_URL=$1 $pin$base get $2 >/dev/null"; }

results="$work/results"
mkdir -p "$results"

# One hyperfine run per case, all commands of the case side by side.
bench_case() {
  local name="$1"
  shift
  [[ "$name" =~ $only ]] || return 0
  local commands=()
  for c in "$@"; do [ -z "$c" ] || commands+=("$c"); done
  set -- "${commands[@]}"
  hyperfine --style none --warmup 3 --runs "$runs" --export-json "$results/$name.json" "$@" >/dev/null
}

echo "zol: $zol${base:+ (base: $base)}${cpus:+ (taskset -c $cpus)}"
echo "answers: $(stat -c '%n %s' "$work"/*.json* | sed "s|$work/||" | tr '\n' ' ')"
echo

bench_case small-http "$(zol_get "$http/plain" small)" "$(base_get "$http/plain" small)" \
  "$(curl_get "$http/plain" small)"
bench_case small-https-h2 "$(zol_get "$https/plain" small)" "$(base_get "$https/plain" small)" \
  "$(curl_get "$https/plain" small)"
bench_case medium-https-h2 "$(zol_get "$https/plain" medium)" "$(base_get "$https/plain" medium)" \
  "$(curl_get "$https/plain" medium)"
bench_case text1m-plain "$(zol_get "$http/plain" text1m)" "$(base_get "$http/plain" text1m)" \
  "$(curl_get "$http/plain" text1m)"
bench_case large-plain "$(zol_get "$http/plain" large)" "$(base_get "$http/plain" large)" \
  "$(curl_get "$http/plain" large)" "$(curl_jq "$http/plain" large)"
bench_case large-gzip "$(zol_get "$http/gz" large)" "$(base_get "$http/gz" large)" \
  "$(curl_get "$http/gz" large --compressed)" "$(curl_jq "$http/gz" large --compressed)"
bench_case dense1m-plain "$(zol_get "$http/plain" dense1m)" "$(base_get "$http/plain" dense1m)" \
  "$(curl_get "$http/plain" dense1m)"
bench_case dense-plain "$(zol_get "$http/plain" dense)" "$(base_get "$http/plain" dense)" \
  "$(curl_get "$http/plain" dense)" "$(curl_jq "$http/plain" dense)"
bench_case dense-gzip "$(zol_get "$http/gz" dense)" "$(base_get "$http/gz" dense)" \
  "$(curl_get "$http/gz" dense --compressed)" "$(curl_jq "$http/gz" dense --compressed)"

# Peak resident memory of one run each, in kilobytes as /usr/bin/time reports it.
rss() { /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1; }
rss_case() {
  [[ "$1" =~ $only ]] || return 0
  echo "$1 $(rss "$(zol_get "$2" "$3")") $(stat -c %s "$work/$3.json")"
}
{
  rss_case large-plain "$http/plain" large
  rss_case large-gzip "$http/gz" large
  rss_case dense-plain "$http/plain" dense
  rss_case dense-gzip "$http/gz" dense
  rss_case medium-https-h2 "$https/plain" medium
} >"$results/rss.txt"

/usr/bin/python3 bench/report.py "$results" "$base"
