#pragma once

// Patches the seven call sites so that the game's "My Games" paths and its
// MOTD media folder lead into the game folder. Runs once; later calls do nothing.
void InstallFolderHooks();
