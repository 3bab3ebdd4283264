#!/usr/bin/env bash
# Renders the built-in pictures from tools/images/svg/ into ui/assets/ and the window icon into
# desktop/src/main/app_icon.png. Run after changing an SVG source and commit the results; the
# test images.rendered_match_sources fails while they differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake --preset default >/dev/null -S "$root"
cmake --build "$root/build/default" --target vt_render_images
"$root/build/default/tests/images/vt_render_images" "$root/tools/images/svg" "$root/ui/assets" \
  "$root/desktop/src/main/app_icon.png"
