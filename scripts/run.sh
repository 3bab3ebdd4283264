#!/usr/bin/env bash
# Installs what is missing, builds the application against the local development service and
# starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" dev
exec "$root/build/dev/Vantoria.app/Contents/MacOS/Vantoria" "$@"
