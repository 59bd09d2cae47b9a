#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "REL/DatabaseFormat.h"
#include "REL/ID.h"
#include "fixtures/AddressLibraryWriter.h"

namespace addrlib_test
{
	// The four entries of the format's worked example, pointer size 8.
	inline const std::string kWorkedExampleEntries{
		"\x00"
		"\x64\x00\x00\x00\x00\x00\x00\x00"
		"\x20\x03\x00\x00\x00\x00\x00\x00"
		"\x91"
		"\x42\x05\x64\x00"
		"\x33\x03\x08",
		26
	};

	inline const std::vector<REL::database::entry_t> kWorkedExampleSorted{
		{ 100, 800 }, { 101, 808 }, { 103, 900 }, { 106, 908 }
	};

	inline fixtures::AddressLibraryHeader header_for(REL::Version version, std::uint32_t entry_count)
	{
		return { .version = { version.major(), version.minor(), version.patch(), version.build() },
			.entry_count = entry_count };
	}

	inline std::string worked_example_file(REL::Version version)
	{
		return fixtures::encode_header(header_for(version, 4), 4) + kWorkedExampleEntries;
	}

	inline std::vector<REL::database::entry_t> to_entries(const std::vector<fixtures::AddressEntry>& entries)
	{
		std::vector<REL::database::entry_t> table;
		table.reserve(entries.size());
		for (const auto& entry : entries) {
			table.push_back({ entry.id, entry.offset });
		}
		return table;
	}

	inline std::vector<REL::database::entry_t> copy_of(std::span<const REL::database::entry_t> table)
	{
		return { table.begin(), table.end() };
	}

	// The folder of the running test program, in the build: where the tests
	// write their files, whatever folder they were started from.
	inline std::filesystem::path test_program_folder()
	{
		std::wstring path(MAX_PATH, L'\0');
		path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
		return std::filesystem::path(path).parent_path();
	}

	// A file of the running test's own, beside the test program.
	inline std::filesystem::path test_file(std::string_view suffix = ".bin")
	{
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		std::string name = std::string("addrlib-") + info->test_suite_name() + "-" + info->name();
		for (auto& c : name) {
			if (c == '/') {
				c = '-';
			}
		}
		return test_program_folder() / (name + std::string(suffix));
	}

	inline std::filesystem::path write_test_file(std::string_view bytes)
	{
		auto path = test_file();
		fixtures::write_file(path, bytes);
		return path;
	}

	// Death-test output of a fatal report (logged to standard error by
	// fixtures::LogToStderr): after the critical record's level and source
	// location, its text is exactly `message`.
	MATCHER_P(ReportsFatally, message, "the fatal report reads \"" + std::string(message) + "\"")
	{
		std::string output;
		for (const char c : arg) {
			if (c != '\r') {
				output.push_back(c);
			}
		}
		constexpr std::string_view level = "[critical] ";
		auto at = output.find(level);
		if (at == std::string::npos) {
			return false;
		}
		at += level.size();
		if (output.compare(at, 1, "[") == 0) {
			at = output.find("] ", at) + 2;
		}
		return output.substr(at) == std::string(message) + "\n";
	}

	// The advice that ends each damaged file's message.
	inline std::string download_again(std::string_view version, std::string_view platform)
	{
		return "It is damaged or not an address library: download the address library for game version " +
		       std::string(version) + " (" + std::string(platform) + " build) again.";
	}

	// A file too short for what it promises: the fixed text, then `size_line`
	// (how much of the file there is) and the advice.
	inline std::string locate_message(
		std::string_view path, std::string_view version, std::string_view platform, std::string_view size_line)
	{
		return "Failed to locate an appropriate address library with the path: " + std::string(path) +
		       "\nThis means you are either missing the address library for this specific version of the game or running on unsupported platform."
		       "\nPlease continue to the mod page for address library to download an appropriate version or platform. "
		       "\nIf one is not available, then it is likely that address library has not yet added support for this version of the game or this platform."
		       "\nCurrent version: " + std::string(version) +
		       "\nCurrent platform: " + std::string(platform) + "\n" + std::string(size_line) + "\n" +
		       download_again(version, platform);
	}

	// The missing file's last line, for the store build's 1.7.23.0 in `game_folder`.
	inline std::string get_file_line(const std::filesystem::path& game_folder)
	{
		return "Get versionlib-1-7-23-0-1.bin, the address library for game version 1.7.23.0 (Microsoft Store build), "
		       "from its page on Nexus Mods, and put it into " +
		       (game_folder / "Data\\SFSE\\Plugins").string() + ".";
	}

	inline std::string open_failed_message(std::string_view path)
	{
		return "failed to open address library file\n" + std::string(path) +
		       "\nThe file is there but cannot be read: check that your account may read it and that no other program "
		       "holds it open, then start the game again.";
	}

	inline std::string missing_id_message(std::uint64_t id)
	{
		return "Failed to find the id within the address library: " + std::to_string(id) +
		       "\nCompiled IDDatabase version: 2"
		       "\nThis means this script extender plugin is incompatible with the address library for this version of the game, and thus does not support it."
		       "\nRemove the plug-in until an update of it or of the address library supports this game version "
		       "(copy the saves in the game folder back to Documents first).";
	}
}
