#!/usr/bin/env bash
# Installs npm's playwright-core (pinned) into DIR/node_modules, for the
# tests that play files in headless Chromium. Without node or npm, or when the
# registry cannot be reached, DIR/NPM-UNAVAILABLE says why (the tests then
# check nothing); the exit status is 0 either way.
#   scripts/install_playwright.sh DIR
set -euo pipefail
mkdir -p "$1"
dir=$(cd "$1" && pwd)
module=playwright-core@1.49.1

rm -f "$dir/NPM-UNAVAILABLE"
if [ -f "$dir/node_modules/playwright-core/package.json" ] &&
   grep -q "\"version\": \"${module#*@}\"" "$dir/node_modules/playwright-core/package.json"; then
  exit 0
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm is not installed (scripts/install-deps.sh)" >"$dir/NPM-UNAVAILABLE"
  exit 0
fi
if ! (cd "$dir" && timeout 120 npm install --prefix "$dir" --no-save --no-package-lock --no-audit --no-fund \
      --fetch-retries=0 --fetch-timeout=20000 --loglevel=error "$module") >"$dir/npm.log" 2>&1; then
  { echo "npm could not install $module:"; grep -m 3 "npm error" "$dir/npm.log"; } >"$dir/NPM-UNAVAILABLE"
fi
