#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# Extra package names may be given as arguments (for example the office
# suite that some tests use when present).
set -euo pipefail

packages=(g++ cmake ninja-build libsimdjson-dev libssl-dev libutf8proc-dev libisal-dev libdeflate-dev zlib1g-dev
          "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y --no-install-recommends "${missing[@]}" || {
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
}
