#!/usr/bin/env bash
# Builds (once) a minimal Debian root with nothing but python3 and its venv
# module: no compiler, no -dev packages, no glib. Wheels are installed and
# tried there by tests/test_clean_root.py. The root is kept between runs;
# delete the folder to build it anew.
#
#   scripts/clean-root.sh [DIR]     (default build/debroot)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build/debroot}
suite=${SORVO_DEBROOT_SUITE:-bookworm}
# The machine's own Debian mirror, from its apt sources.
mirror=${SORVO_DEBROOT_MIRROR:-$(grep -hoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null \
  | head -n1 | grep -oE 'https?://[^ ]+' || true)}
mirror=${mirror:-http://deb.debian.org/debian}

if [ -f "$root/.complete" ]; then exit 0; fi
if ! command -v debootstrap >/dev/null 2>&1; then
  echo "debootstrap is not installed (apt-get install debootstrap)" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "building a Debian root needs root" >&2
  exit 1
fi
rm -rf "$root"
mkdir -p "$(dirname "$root")"
debootstrap --variant=minbase --include=python3,python3-venv "$suite" "$root" "$mirror"
# What the root must not hold: a compiler, headers, glib.
for absent in gcc g++ cc libglib-2.0-0 libgsf-1-114 libicu72 libsimdjson14; do
  if chroot "$root" dpkg-query -W -f='${Status}' "$absent" 2>/dev/null | grep -q "install ok installed"; then
    echo "the clean root holds $absent" >&2
    exit 1
  fi
done
rm -rf "$root/var/cache/apt/archives"/*.deb
touch "$root/.complete"
