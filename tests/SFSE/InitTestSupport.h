#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/LogFiles.h"
#include "fixtures/AddressLibraryWriter.h"

namespace init_support
{
	// The test program stands in for the Microsoft Store build of game 1.7.23.0,
	// so SFSE::Init looks for its address library under the current folder: a
	// folder `name` of this program's own, which no other test program writes into.
	inline void EnterGameFolderWithAddressLibrary(std::wstring_view name)
	{
		const auto game_folder = std::filesystem::current_path() / name;
		const std::vector<fixtures::AddressEntry> entries{ { 100, 0x1000 }, { 101, 0x1008 } };
		fixtures::write_file(game_folder / L"Data\\SFSE\\Plugins\\versionlib-1-7-23-0-1.bin",
			fixtures::address_library({ .version = { 1, 7, 23, 0 } }, entries));
		std::filesystem::current_path(game_folder);
	}

	// The lines of the log file that logging set-up names after `plugin_name`.
	inline std::vector<std::string> LogLines(std::string_view plugin_name)
	{
		const auto file = logfiles::LogFolder() / (std::string(plugin_name) + ".log");
		return logfiles::CrLfLines(logfiles::ReadBytes(file));
	}
}
