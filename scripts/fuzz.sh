#!/usr/bin/env bash
# Builds the address library decoder natively (clang-14, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and fuzzes it for a minute from the seed corpus in
# fuzz/corpus. Any crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target address_library_fuzz
mkdir -p "$build/corpus" "$build/artifacts"
"$build/address_library_fuzz" \
  -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" \
  "$build/corpus" fuzz/corpus
