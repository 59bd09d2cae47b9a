// Running out of memory while the plug-in starts, or while the game asks for
// the MOTD media folder: the fatal report still shows its box and writes the
// log's last line, and the game ends with exit code 1. Anything on the
// report's way that allocated would throw again and end in std::terminate
// (exit code 3), with no box and no log line.

#include <filesystem>
#include <regex>
#include <string>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FailingAllocation.h"
#include "FolderTexts.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "fixtures/AddressLibraryWriter.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/LogFiles.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	using testing::AllOf;
	using testing::ContainsRegex;
	using testing::ExitedWithCode;

	constexpr const char* kPluginName = "OutOfMemoryTest";
	// The first allocation of the address library's sort: the room it sets
	// aside for entries out of place, 32 Ki entries of 16 bytes.
	constexpr std::size_t kSortRoom = 32 * 1024 * 16;

	std::filesystem::path LogFile() { return logfiles::LogFolder() / (std::string(kPluginName) + ".log"); }

	std::string LastLogLine()
	{
		const auto lines = logfiles::CrLfLines(logfiles::ReadBytes(LogFile()));
		return lines.empty() ? std::string{} : lines.back();
	}

	// The log as the plug-in has it once started, set up before memory runs out.
	void SetUpLog()
	{
		SFSE::detail::HostState::get().pluginName = kPluginName;
		SFSE::log::init();
	}

	class OutOfMemory : public testing::Test
	{
	protected:
		void SetUp() override { std::filesystem::remove(LogFile()); }
	};

	TEST_F(OutOfMemory, DuringTheAddressLibrarySortEndsThroughTheFatalReport)
	{
		// A game folder whose address library has entries out of place, so that the sort sets some aside.
		const auto folder = std::filesystem::current_path() / "out-of-memory-game";
		fixtures::write_file(folder / "Data\\SFSE\\Plugins\\versionlib-1-7-23-0-1.bin",
			fixtures::address_library({ .version = { 1, 7, 23, 0 } }, fixtures::realistic_entries(50'000)));
		std::filesystem::current_path(folder);
		EXPECT_EXIT(
			{
				// The test program has no version record of its own: Init keeps this name for its log.
				SFSE::detail::HostState::get().pluginName = kPluginName;
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				failing_allocation::RunOutOfMemoryAt(kSortRoom);
				SFSE::Init(fixtures::host::Load());
			},
			ExitedWithCode(1),
			ContainsRegex(R"(message box text: SFSE/API\.cpp\(\d+\): plug-in start-up failed: std::bad_alloc)"));
		EXPECT_THAT(LastLogLine(), testing::EndsWith("] [C] plug-in start-up failed: std::bad_alloc"));
	}

	TEST_F(OutOfMemory, DuringTheMOTDFillEndsThroughTheFatalReport)
	{
		::SetCurrentDirectoryW(L"C:\\");
		EXPECT_EXIT(
			{
				SetUpLog();
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				char buffer[kMOTDBufferSize] = {};
				(void)GetGameFolder();
				failing_allocation::RunOutOfMemory();
				(void)FillMOTDMediaPath(buffer);
			},
			ExitedWithCode(1),
			ContainsRegex(R"(message box text: .*FolderTexts\.cpp\(\d+\): failed to build the MOTD media folder: std::bad_alloc)"));
		EXPECT_THAT(LastLogLine(), testing::EndsWith("] [C] failed to build the MOTD media folder: std::bad_alloc"));
	}
}
