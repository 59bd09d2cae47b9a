#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, once; quiet when
# everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build zip
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  libfmt-dev libspdlog-dev googletest
  clang-14 libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
