#!/usr/bin/env bash
# Builds everything and runs every test: the Windows programs under Wine, the
# forwarders once more in a Debug build, and the address library fuzzer.
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs and CTEST_PARALLEL_LEVEL
# the tests run at once (default: one a processor), for a shared machine.
# A run that leaves a file in the source tree outside build/, or changes a
# tracked file, fails and names them.
set -euo pipefail
cd "$(dirname "$0")/.."
test_jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# What git sees outside build/: files made, changed or deleted, ignored ones too.
source_tree_changes() {
  git status --porcelain --ignored --untracked-files=all -- . ':(exclude)build'
}
in_git=false
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  in_git=true
  changes_before=$(source_tree_changes)
fi

scripts/install-deps.sh

echo "== Debug build: the game's arguments pass the forwarders unchanged"
cmake --preset windows-debug >/dev/null
cmake --build --preset windows-debug --target plugin_folder_texts_test plugin_end_to_end_test
ctest --preset windows-debug -R 'ForwardWithGameFolder|PathRoutines' -j "$test_jobs"

echo "== Fuzzing the address library decoder (log: build/fuzz.log)"
if ! scripts/fuzz.sh >build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "fuzzing failed"
  exit 1
fi
grep -E '^Done [0-9]+ runs|number_of_executed_units' build/fuzz.log

echo "== Release build: all tests"
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows -j "$test_jobs"

if $in_git; then
  # Only what the run itself did: a checkout with edits of its own keeps them.
  made=$(comm -13 <(echo "$changes_before" | sort) <(source_tree_changes | sort))
  if [ -n "$made" ]; then
    echo "The test run wrote into the source tree; tests write only into build/ or a temporary folder:"
    echo "$made" | sed 's/^/  /'
    exit 1
  fi
  echo "== The source tree is as it was before the run (git status, outside build/)"
fi
