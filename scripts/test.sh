#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The journey test plays the dev
# build's application, which run.sh builds first (and nothing else of the dev preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" default
bash "$root/scripts/run.sh" --build-only
cd "$root/build/default"
ctest --output-on-failure -j "$(nproc)" --timeout 900
