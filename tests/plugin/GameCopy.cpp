// One copy of the simulated game for the tests that start several at once:
// writes its address library, says it is ready, waits for the start signal,
// then starts the plug-in as the host would, has the hooks installed and
// checks that every game routine gets its own folder.
//
//   game_copy.exe <game folder> <ready semaphore> <start event> <entries>
// Exit code 0 when every check passed; 1 when the plug-in ended the process.

#include <cstdio>
#include <filesystem>
#include <string>

#include <windows.h>

#include "SimulatedGame.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/PluginLoader.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace fs = std::filesystem;

	bool RoutinesGetTheGameFolder(const std::string& folder)
	{
		bool all = true;
		for (int hook = 1; hook <= 4; ++hook) {
			simgame::CallPathSite(hook, 1, 2, 3, 5, 6);
			all = all && simgame::LastCall(hook).folder == folder;
		}
		char buffer[MAX_PATH] = {};
		simgame::CallCopySite(buffer, sizeof(buffer));
		return all && folder == buffer;
	}
}

int wmain(int argc, wchar_t** argv)
{
	if (argc != 5) {
		std::fprintf(stderr, "usage: game_copy <game folder> <ready semaphore> <start event> <entries>\n");
		return 2;
	}
	const fs::path folder = argv[1];
	::SetCurrentDirectoryW(folder.c_str());
	simgame::WriteAddressLibrary(folder / "Data" / "SFSE" / "Plugins", { .other_ids = std::stoul(argv[4]) });

	const HANDLE ready = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]);
	const HANDLE start = ::OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
	if (ready == nullptr || start == nullptr) {
		std::fprintf(stderr, "no start signal\n");
		return 2;
	}
	::ReleaseSemaphore(ready, 1, nullptr);
	::WaitForSingleObject(start, INFINITE);

	fixtures::host::Reset();
	const auto plugin = fixtures::LoadPlugin("Data\\SFSE\\Plugins\\Tormelquistravando.dll");
	const auto boxes = fixtures::RecordMessageBoxes(plugin.module);
	if (!plugin.load(fixtures::host::Load()) || fixtures::host::Deliver(0) != 1) {
		std::fprintf(stderr, "the plug-in did not start\n");
		return 3;
	}
	if (!RoutinesGetTheGameFolder(folder.string() + "\\")) {
		std::fprintf(stderr, "a routine did not get the game folder\n");
		return 4;
	}
	std::printf("all hooks installed\n");
	return 0;
}
