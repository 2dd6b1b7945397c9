#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the service needs and is missing.
# A second run asks apt nothing.
set -euo pipefail
packages=(cmake make g++ libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
          libgtest-dev util-linux)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
