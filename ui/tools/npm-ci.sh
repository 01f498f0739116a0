#!/usr/bin/env bash
# Installs ui/node_modules exactly as package-lock.json says, but only when it is
# missing or the lock has changed since the last install: rebuilds stay offline.
# Several build folders share ui/node_modules, so installs take turns.
set -euo pipefail
cd "$(dirname "$0")/.."

marker=node_modules/.peldra-installed
want=$(cat package.json package-lock.json | sha256sum | cut -d' ' -f1)

exec 9<package-lock.json
flock 9
if [[ -f $marker && $(<"$marker") == "$want" ]]; then
  exit 0
fi
npm ci --no-audit --no-fund --prefer-offline --loglevel=error
echo "$want" >"$marker"
