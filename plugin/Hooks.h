#pragma once

#include <cstddef>

// Bytes of trampoline the hooks' stubs take at most; checked against the hook
// table where it is built.
inline constexpr std::size_t kHookTrampolineSize = 128;

// Patches the call sites of the hook table (HookRows.inc) so that the game's
// "My Games" paths and its MOTD media folder lead into the game folder. Runs
// once; later calls do nothing.
void InstallFolderHooks();
