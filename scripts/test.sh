#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The journey test plays the dev
# build's application, which run.sh builds first (and nothing else of the dev preset). Then the
# sanitizer build (asan) runs the same tests but the window and journey cases (the toolkit and the
# web process are not built with the sanitizers), and the libFuzzer build (fuzz) is built and each
# fuzzer runs for 10 seconds from its corpus. The first step that fails ends the run with its
# status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" default
bash "$root/scripts/run.sh" --build-only
(cd "$root/build/default" && ctest --output-on-failure -j "$(nproc)" --timeout 900)
bash "$root/scripts/build.sh" asan
# The asan test preset leaves out the window, page and journey cases, and the controller's
# journeys through the real broker and writer (sanitizer builds too), whose commands outlast the
# test's deadline on a loaded machine; the default suite runs them.
(cd "$root" && ctest --preset asan -j "$(nproc)")
bash "$root/scripts/build.sh" fuzz
(cd "$root/build/fuzz" && ctest --output-on-failure -j "$(nproc)" -L libfuzzer)
