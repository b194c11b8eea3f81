#!/usr/bin/env bash
# Installs what building and testing need (Debian 12). Does nothing when all is there.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev libssl-dev
      libavcodec-dev libavutil-dev ffmpeg locales clang llvm libclang-rt-14-dev clang-tidy
      gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav python3
      chromium)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from another packaging than Debian's: only the commands count
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
# A Latin-1 locale for the file-name tests, compiled from the sources of the
# `locales` package (its charmaps are gzipped; -c writes it despite warnings).
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.iso88591$'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -c -i fr_FR -f ISO-8859-1 fr_FR.ISO-8859-1 || true
  if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.iso88591$'; then
    echo "install-deps: could not make the locale fr_FR.ISO-8859-1 (package locales);" \
         "the file-name tests will fail" >&2
  fi
fi
if ! locale -a 2>/dev/null | grep -qi '^C\.utf-\?8$'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i en_US -f UTF-8 C.UTF-8 2>/dev/null || true
fi
