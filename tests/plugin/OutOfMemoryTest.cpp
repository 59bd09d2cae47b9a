// Running out of memory while the plug-in starts, while the game asks for the
// MOTD media folder, or with a report of any length to make: the fatal report
// still shows its box and writes the log's last entry, and the game ends with
// exit code 1. Memory runs out as it does in a process that has none left:
// once a large request fails, every malloc, calloc and realloc fails too, the
// C++ runtime's and the threads library's included. Anything on the way that
// needed memory ends elsewhere: in std::terminate (exit code 3), or, when the
// exception itself cannot be made, in a stack overflow, with no box and no
// log entry.

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "FailingAllocation.h"
#include "FolderTexts.h"
#include "SFSE/API.h"
#include "common/ExceptionPool.h"
#include "common/MessageTexts.h"
#include "common/ReportFatalError.h"
#include "common/SourcePath.h"
#include "fixtures/AddressLibraryWriter.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/LogFiles.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	using testing::ContainsRegex;
	using testing::ExitedWithCode;
	using testing::HasSubstr;

	constexpr const char* kPluginName = "OutOfMemoryTest";
	// The address library's sort sets aside room for entries out of place,
	// 32 Ki entries of 16 bytes: the one large request of the start.
	constexpr std::size_t kSortRoom = 32 * 1024 * 16;
	// A request of the game's that fails once its memory has run out.
	constexpr std::size_t kLargeRequest = 1024 * 1024;

	std::filesystem::path LogFile() { return logfiles::LogFolder() / (std::string(kPluginName) + ".log"); }

	// The log's last record: from its last line with [C] to the end.
	std::string LastLogRecord()
	{
		const auto lines = logfiles::CrLfLines(logfiles::ReadBytes(LogFile()));
		auto first = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
			return line.find("] [C] ") != std::string::npos;
		});
		std::string record;
		for (auto line = first == lines.rend() ? lines.end() : std::prev(first.base()); line != lines.end(); ++line) {
			record += (record.empty() ? "" : "\n") + *line;
		}
		return record;
	}

	// A game folder whose address library has entries out of place, so that the sort sets some aside.
	const std::filesystem::path& GameFolder()
	{
		static const auto folder = [] {
			auto path = std::filesystem::current_path() / "out-of-memory-game";
			fixtures::write_file(path / "Data\\SFSE\\Plugins\\versionlib-1-7-23-0-1.bin",
				fixtures::address_library({ .version = { 1, 7, 23, 0 } }, fixtures::realistic_entries(50'000)));
			return path;
		}();
		return folder;
	}

	// The plug-in started as the host starts it, in the game folder. The test
	// program has no version record of its own: Init keeps this name for its log.
	void StartPlugin()
	{
		SFSE::detail::HostState::get().pluginName = kPluginName;
		SFSE::Init(fixtures::host::Load());
	}

	// The game's large request fails, and with it every later one.
	void GameRunsOutOfMemory()
	{
		failing_allocation::RunOutOfMemoryFrom(kLargeRequest);
		void* volatile large = std::malloc(kLargeRequest);
		if (large != nullptr) {
			std::abort();
		}
	}

	class OutOfMemory : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::filesystem::remove(LogFile());
			std::filesystem::current_path(GameFolder());
		}
	};

	TEST_F(OutOfMemory, DuringTheAddressLibrarySortEndsThroughTheFatalReport)
	{
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				failing_allocation::RunOutOfMemoryFrom(kSortRoom);
				StartPlugin();
			},
			ExitedWithCode(1),
			ContainsRegex(R"(message box text: SFSE/API\.cpp\(\d+\): plug-in start-up failed: std::bad_alloc)"));
		EXPECT_THAT(LastLogRecord(),
			testing::EndsWith("] [C] plug-in start-up failed: std::bad_alloc\n" + std::string(common::kCloseOtherPrograms)));
	}

	TEST_F(OutOfMemory, DuringTheMOTDFillEndsThroughTheFatalReport)
	{
		EXPECT_EXIT(
			{
				StartPlugin();
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				char buffer[kMOTDBufferSize] = {};
				(void)GetGameFolder();
				GameRunsOutOfMemory();
				(void)FillMOTDMediaPath(buffer);
			},
			ExitedWithCode(1),
			ContainsRegex(R"(message box text: .*FolderTexts\.cpp\(\d+\): failed to build the MOTD media folder: std::bad_alloc)"));
		EXPECT_THAT(LastLogRecord(), testing::EndsWith("] [C] failed to build the MOTD media folder: std::bad_alloc\n" +
										 std::string(common::kCloseOtherPrograms)));
	}

	// The room the report sets aside: a longer box text, or a longer log entry
	// when no memory is left, is cut there, after a whole character.
	constexpr std::size_t kRoom = SFSE::kFatalReportBytes;
	// A three-byte character that the room's end would split.
	constexpr std::string_view kEuro = "\xE2\x82\xAC";
	constexpr std::size_t kEuroAt = kRoom - 2;

	// A report of so many bytes: letters, and unless it is letters only, the
	// euro sign across the room's end when the report is longer.
	struct ReportLength
	{
		std::size_t bytes;
		bool letters_only{ false };
	};

	void PrintTo(const ReportLength& length, std::ostream* out)
	{
		*out << length.bytes << (length.letters_only ? " bytes of letters" : " bytes");
	}

	std::string ReportText(ReportLength length)
	{
		std::string text;
		for (std::size_t i = 0; i < length.bytes; ++i) {
			text += static_cast<char>('a' + i % 26);
		}
		if (!length.letters_only && length.bytes >= kEuroAt + kEuro.size()) {
			text.replace(kEuroAt, kEuro.size(), kEuro);
		}
		return text;
	}

	constexpr std::size_t kLongestReport = 6000;
	std::array<char, kLongestReport> report_text;

	// A report of `length` bytes, made before memory runs out: nothing can be
	// allocated for it afterwards.
	std::string_view ReportOfLength(ReportLength length)
	{
		const auto text = ReportText(length);
		std::copy(text.begin(), text.end(), report_text.begin());
		return { report_text.data(), length.bytes };
	}

	[[noreturn]] void ReportFromHere(std::string_view message) { SFSE::ReportFatalError(message); }
	constexpr std::uint32_t kReportLine = __LINE__ - 1;

	// The box's text, "file(line): message", cut to the room.
	std::string ExpectedBox(ReportLength length)
	{
		const auto text = fmt::format("{}({}): {}", common::ShortSourcePath(__FILE__), kReportLine, ReportText(length));
		return text.substr(0, std::min(text.size(), kRoom));
	}

	// The log's last entry: the whole message when it fits the room, else the
	// characters that fit whole: the room's bytes of letters, or those before
	// the euro sign.
	std::string ExpectedEntry(ReportLength length)
	{
		const auto text = ReportText(length);
		return length.bytes <= kRoom ? text : text.substr(0, length.letters_only ? kRoom : kEuroAt);
	}

	class OutOfMemoryReport : public OutOfMemory, public testing::WithParamInterface<ReportLength>
	{};

	TEST_P(OutOfMemoryReport, ReachesTheBoxAndTheLog)
	{
		const auto length = GetParam();
		EXPECT_EXIT(
			{
				StartPlugin();
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				const auto report = ReportOfLength(length);
				failing_allocation::RunOutOfMemory();
				ReportFromHere(report);
			},
			ExitedWithCode(1), HasSubstr("message box text: " + ExpectedBox(length) + "\n"));
		EXPECT_THAT(LastLogRecord(), testing::EndsWith("] [C] " + ExpectedEntry(length)));
	}

	INSTANTIATE_TEST_SUITE_P(Lengths, OutOfMemoryReport,
		testing::Values(ReportLength{ 100 }, ReportLength{ 300 }, ReportLength{ 4000 }, ReportLength{ kRoom }, ReportLength{ 4250 },
			ReportLength{ kLongestReport }, ReportLength{ 4250, true }));

	// Before the plug-in's log is set up, once the start has prepared for
	// exceptions with no memory left, the built-in logger needs memory for a
	// record this long and fails: the box still shows.
	TEST_F(OutOfMemory, BeforeTheLogIsSetUpTheBoxStillShows)
	{
		EXPECT_EXIT(
			{
				common::PrepareExceptionPool();
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				const auto report = ReportOfLength({ 1000 });
				failing_allocation::RunOutOfMemory();
				ReportFromHere(report);
			},
			ExitedWithCode(1), HasSubstr("message box text: " + ExpectedBox({ 1000 }) + "\n"));
	}
}
