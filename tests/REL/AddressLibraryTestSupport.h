#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

	// A file of the running test's own, in the current directory.
	inline std::filesystem::path test_file(std::string_view suffix = ".bin")
	{
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		std::string name = std::string("addrlib-") + info->test_suite_name() + "-" + info->name();
		for (auto& c : name) {
			if (c == '/') {
				c = '-';
			}
		}
		return std::filesystem::current_path() / (name + std::string(suffix));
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

	inline std::string locate_message(std::string_view path, std::string_view version, std::string_view platform)
	{
		return "Failed to locate an appropriate address library with the path: " + std::string(path) +
		       "\nThis means you are either missing the address library for this specific version of the game or running on unsupported platform."
		       "\nPlease continue to the mod page for address library to download an appropriate version or platform. "
		       "\nIf one is not available, then it is likely that address library has not yet added support for this version of the game or this platform."
		       "\nCurrent version: " + std::string(version) +
		       "\nCurrent platform: " + std::string(platform);
	}

	inline std::string missing_id_message(std::uint64_t id)
	{
		return "Failed to find the id within the address library: " + std::to_string(id) +
		       "\nCompiled IDDatabase version: 2"
		       "\nThis means this script extender plugin is incompatible with the address library for this version of the game, and thus does not support it.";
	}
}
