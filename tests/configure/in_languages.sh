#!/usr/bin/env bash
# A fresh configure of the default preset as a Portuguese and a Spanish user start it:
#   bash tests/configure/in_languages.sh SOURCE_DIR SCRATCH_PARENT
# The tools whose output the configure reads (readelf, say) translate their headings; the
# configure must end well in either language all the same.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "$2/configure.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
for language in pt_BR es_ES; do
  locale -a 2>/dev/null | grep -qixF "$language.utf8" || {
    echo "skipped: the locale $language.UTF-8 is not generated (scripts/setup.sh generates it)"
    exit 77
  }
  status=0
  (cd "$source_dir" && env -u LC_ALL -u LANGUAGE LANG="$language.UTF-8" \
    cmake --preset default -B "$scratch/$language") >"$scratch/$language.log" 2>&1 || status=$?
  if [[ "$status" != 0 ]]; then
    sed 's/^/  | /' "$scratch/$language.log"
    echo "FAILED: the configure with LANG=$language.UTF-8 ended with status $status" >&2
    exit 1
  fi
done
echo "the default preset configures with LANG=pt_BR.UTF-8 and LANG=es_ES.UTF-8"
