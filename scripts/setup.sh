#!/usr/bin/env bash
# Installs, only when missing, every Debian package the project needs (scripts/packages/*.txt,
# one package a line, "#" starts a comment), the locales of the window's languages, and the page
# tests' npm packages. Idempotent.
#   bash scripts/setup.sh [--run]
# --run installs only what scripts/run.sh needs: neither the page tests' packages (page.txt and
# their npm packages) nor the fuzz preset's compiler (fuzz.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run_only=false
[[ "${1:-}" == --run ]] && run_only=true

lists=()
for list in "$root"/scripts/packages/*.txt; do
  $run_only && case "${list##*/}" in page.txt | fuzz.txt) continue ;; esac
  lists+=("$list")
done
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# Names that an installed package provides count as present (a Node.js build that bundles npm
# provides "npm" and conflicts with Debian's own npm package).
mapfile -t provided < <(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null | sed -n 's/^ii *//p' |
  tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] && continue
  printf '%s\n' "${provided[@]}" | grep -qxF -- "$pkg" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]} (apt-get update and install: this waits for the package registry)"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The toolkit's own texts (GTK's picker, WebKit's form bubbles) are in the window's language only
# where the C library has that locale: pt_BR, es_ES and en_US in UTF-8 are generated where
# missing (Debian: /etc/locale.gen and locale-gen, of the package locales).
missing_locales=()
for name in pt_BR es_ES en_US; do
  locale -a 2>/dev/null | grep -qixF "$name.utf8" || missing_locales+=("$name")
done
if ((${#missing_locales[@]})); then
  echo "setup: generating the locales ${missing_locales[*]} (UTF-8)"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  for name in "${missing_locales[@]}"; do
    "${sudo_cmd[@]}" sed -i "s/^# *\($name\.UTF-8 UTF-8\)\$/\1/" /etc/locale.gen
    grep -qxF "$name.UTF-8 UTF-8" /etc/locale.gen ||
      echo "$name.UTF-8 UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# npm packages of every folder that carries a lock file (page tests).
$run_only && exit 0
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  if [[ ! -d "$dir/node_modules" || "$lock" -nt "$dir/node_modules/.package-lock.json" ]]; then
    echo "setup: npm ci in ${dir#"$root"/} (the page tests' packages: this waits for the npm registry)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done < <(find "$root" -name package-lock.json -not -path '*/node_modules/*' -not -path "$root/build/*")
