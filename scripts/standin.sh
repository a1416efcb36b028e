#!/usr/bin/env bash
# Starts the local stand-in service in the foreground (until Ctrl+C) and prints the lines that
# point zol at it: ZOL_BASE_URL, ZOL_API_KEY and SSL_CERT_FILE, to paste into another shell.
# Arguments go to tests/e2e/standin.py (--https-port N and --http-port N fix the ports; --verbose).
# Needs python3 and openssl; scripts/demo.sh installs both.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" "$repo/tests/e2e/standin.py" --env "$@"
