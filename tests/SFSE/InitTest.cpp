/*
 * Runs SFSE::Init against a simulated host and checks the calls the host received, the HostState
 * that results and the lines in the plug-in's log. The Init fixture resets the host and enters a
 * game folder with an address library before each test; the early-failure tests go without both so
 * that start-up stops sooner. Failures end the process, so they run in death-test children with
 * message boxes recorded, and the parent matches the output. Expected log lines are mostly
 * compared by their endings, since time and thread vary.
 */
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "REL/Version.h"
#include "SFSE/API.h"
#include "SFSE/Interfaces.h"
#include "SFSE/InitTestSupport.h"
#include "common/MessageTexts.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/SimulatedHost.h"

// This test program is the plug-in as far as SFSE::Init can tell: it reads
// its identity from this export of the module it is linked into.
extern "C" __declspec(dllexport) constinit const SFSE::PluginVersionRecord SFSEPlugin_Version{
	.recordVersion = SFSE::PluginVersionRecord::kRecordVersion,
	.pluginVersion = REL::Version(5, 0, 0, 0).packed(),
	.pluginName = "InitTestPlugin",
	.author = "Init test author",
	.firstFlags = 0,
	.secondFlags = 0,
	.compatibleVersions = {},
	.reserved = {},
};

namespace
{
	namespace host = fixtures::host;

	constexpr const char* kVersionLine = "InitTestPlugin v5.0.0.0";
	// This test program is the Microsoft Store build (no steam_api64 is loaded).
	constexpr const char* kGameLine = "[I] Game 1.7.23.0 (Microsoft Store build)";
	constexpr const char* kLibraryLine = "[I] Address library versionlib-1-7-23-0-1.bin (format 2, 2 entries)";
	constexpr const char* kOutOfDate = "[W] interface definition is out of date";

	// The game's folder, as far as the address library's messages can tell.
	std::filesystem::path TestProgramFolder()
	{
		// GetModuleFileNameW returns the number of characters written without the closing null, so
		// the resize trims the buffer to the path itself.
		std::wstring path(MAX_PATH, L'\0');
		path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
		return std::filesystem::path(path).parent_path();
	}

	std::vector<std::string> LogLines()
	{
		return init_support::LogLines("InitTestPlugin");
	}

	// Comparing only the tail skips the time and thread fields at the start of each line.
	std::size_t CountLinesEndingWith(const std::vector<std::string>& lines, std::string_view tail)
	{
		return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
			[tail](const std::string& line) { return line.ends_with(tail); }));
	}

	// Each test starts with a fresh host, so the calls and interface versions set by one test do
	// not carry over to the next.
	class Init : public testing::Test
	{
	protected:
		void SetUp() override
		{
			host::Reset();
			init_support::EnterGameFolderWithAddressLibrary(L"init_test_game");
		}
	};

	TEST_F(Init, FirstLogLineNamesThePluginAndItsVersion)
	{
		SFSE::Init(host::Load());

		const auto lines = LogLines();
		// A successful first start logs four lines: plug-in, game, address library and the making
		// of the shared table.
		ASSERT_EQ(lines.size(), 4u);
		// This is the one full match of a line, so it also fixes the layout of the time, the
		// five-character field and the level.
		EXPECT_TRUE(std::regex_match(lines.front(),
			std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[.{5}\] \[I\] InitTestPlugin v5\.0\.0\.0)")))
			<< lines.front();
		EXPECT_TRUE(lines[1].ends_with(kGameLine)) << lines[1];
		EXPECT_TRUE(lines[2].ends_with(kLibraryLine)) << lines[2];
		EXPECT_EQ(SFSE::GetPluginName(), "InitTestPlugin");
		EXPECT_EQ(SFSE::GetPluginVersion(), REL::Version(5, 0, 0, 0));
		EXPECT_EQ(SFSE::detail::HostState::get().pluginAuthor, "Init test author");
	}

	TEST_F(Init, TakesTheHandleThenQueriesTheFourInterfacesInOrder)
	{
		SFSE::Init(host::Load());

		// The order is part of the expectation: the handle comes first, then the interfaces by
		// ascending id. The vectors are compared whole, so an extra or repeated call fails too.
		const std::vector<host::LoadCall> expected{
			host::HandleCall(),
			host::QueryCall(1),
			host::QueryCall(2),
			host::QueryCall(3),
			host::QueryCall(4),
		};
		EXPECT_EQ(host::Calls(), expected);
		const auto& state = SFSE::detail::HostState::get();
		EXPECT_EQ(SFSE::GetPluginHandle(), host::kHandle);
		EXPECT_EQ(SFSE::GetMessagingInterface(), &host::Messaging());
		EXPECT_EQ(SFSE::GetTrampolineInterface(), &host::Trampoline());
		EXPECT_EQ(state.menuInterface, &host::Menu());
		EXPECT_EQ(state.taskInterface, &host::Task());
		EXPECT_TRUE(state.initialised);
		EXPECT_EQ(CountLinesEndingWith(LogLines(), kOutOfDate), 0u);
	}

	TEST_F(Init, HostOfferingNothingLeavesEveryInterfaceNull)
	{
		// All four ids are withheld before Init. A missing interface is no failure: its pointer
		// stays null, start-up completes and no warning takes up a log line.
		for (const std::uint32_t id : { 1u, 2u, 3u, 4u }) {
			host::Withhold(id);
		}
		SFSE::Init(host::Load());

		const auto& state = SFSE::detail::HostState::get();
		EXPECT_EQ(state.messagingInterface, nullptr);
		EXPECT_EQ(state.trampolineInterface, nullptr);
		EXPECT_EQ(state.menuInterface, nullptr);
		EXPECT_EQ(state.taskInterface, nullptr);
		EXPECT_TRUE(state.initialised);
		const auto lines = LogLines();
		ASSERT_EQ(lines.size(), 4u);
		EXPECT_TRUE(lines.front().ends_with(kVersionLine)) << lines.front();
		EXPECT_TRUE(lines[1].ends_with(kGameLine)) << lines[1];
		EXPECT_TRUE(lines[2].ends_with(kLibraryLine)) << lines[2];
		EXPECT_NE(lines[3].find("] [I] Address library: made the shared table "), std::string::npos) << lines[3];
	}

	// Init may be called twice in one process. The second call must leave the host's call list as
	// it was, yet write its start-up lines again.
	TEST_F(Init, SecondCallLogsAgainWithoutAskingTheHost)
	{
		SFSE::Init(host::Load());
		const auto calls = host::Calls();
		SFSE::log::info("between the two calls");

		SFSE::Init(host::Load());

		EXPECT_EQ(host::Calls(), calls);
		const auto lines = LogLines();
		// Still four lines, not nine: the second start begins the log anew, so the first start's
		// four lines and the one written in between are gone.
		ASSERT_EQ(lines.size(), 4u);
		EXPECT_TRUE(lines.front().ends_with(kVersionLine)) << lines.front();
		EXPECT_TRUE(lines[1].ends_with(kGameLine)) << lines[1];
	}

	TEST_F(Init, QueuedCallbacksRunOnceInOrder)
	{
		auto& state = SFSE::detail::HostState::get();
		std::vector<int> order;
		for (const int number : { 1, 2, 3 }) {
			// Each callback holds its own copy of the number but shares the vector, so the vector
			// shows both the order and the count of the runs.
			state.initCallbacks.emplace_back([&order, number] { order.push_back(number); });
		}

		SFSE::Init(host::Load());
		EXPECT_EQ(order, (std::vector<int>{ 1, 2, 3 }));
		EXPECT_TRUE(state.initCallbacks.empty());
		// A capacity of 0 means that the queue's storage was given up too; clear() alone would
		// keep it.
		EXPECT_EQ(state.initCallbacks.capacity(), 0u);

		SFSE::Init(host::Load());
		EXPECT_EQ(order, (std::vector<int>{ 1, 2, 3 }));
	}

	// One interface, the version the host reports for it, and how many out-of-date warnings Init
	// should then log.
	struct VersionCase
	{
		const char* label;
		std::uint32_t id;
		std::uint32_t version;
		std::size_t warnings;
	};

	void PrintTo(const VersionCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	// Init already derives from testing::Test, so the parameter comes from WithParamInterface;
	// TestWithParam would bring in a second Test base.
	class InitInterfaceVersion : public Init, public testing::WithParamInterface<VersionCase>
	{};

	TEST_P(InitInterfaceVersion, WarnsOnlyForANewerInterface)
	{
		const auto& param = GetParam();
		// The version has to be set before Init, which queries each interface during that call.
		host::SetInterfaceVersion(param.id, param.version);
		SFSE::Init(host::Load());

		EXPECT_EQ(CountLinesEndingWith(LogLines(), kOutOfDate), param.warnings);
		// The five calls are one for the handle and one for each of the four interfaces.
		EXPECT_EQ(host::Calls().size(), 5u);  // a newer interface is still taken
		EXPECT_EQ(SFSE::GetMessagingInterface(), &host::Messaging());
		EXPECT_EQ(SFSE::detail::HostState::get().menuInterface, &host::Menu());
	}

	// The cases sit around the newest version accepted without a warning: 1 for messaging, 2 for
	// the menu. An older version, even 0, stays quiet. 0xFFFFFFFF must warn, which it would not if
	// versions were compared as signed numbers, where it is -1.
	INSTANTIATE_TEST_SUITE_P(Init, InitInterfaceVersion,
		testing::Values(
			VersionCase{ "messaging_2", SFSE::MessagingInterface::kId, 2, 1 },
			VersionCase{ "messaging_1", SFSE::MessagingInterface::kId, 1, 0 },
			VersionCase{ "messaging_0", SFSE::MessagingInterface::kId, 0, 0 },
			VersionCase{ "trampoline_2", SFSE::TrampolineInterface::kId, 2, 1 },
			VersionCase{ "menu_2", SFSE::MenuInterface::kId, 2, 0 },
			VersionCase{ "menu_3", SFSE::MenuInterface::kId, 3, 1 },
			VersionCase{ "task_0xFFFFFFFF", SFSE::TaskInterface::kId, 0xFFFFFFFF, 1 }),
		[](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.label); });

	// Start-up failures before the host is asked anything, in a folder without
	// an address library, after an earlier start left its log.
	struct EarlyFailureCase
	{
		const char* label;
		bool null_interface;
		const char* source;                                         // where the box says it stopped
		// A function and not a fixed string, because the text contains folders known only at run
		// time. The lambdas in the table capture nothing and so convert to this pointer.
		std::string (*message)(const std::filesystem::path& folder);  // given the game folder
		bool game_read;                                             // the game line comes before the message
	};

	void PrintTo(const EarlyFailureCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	// Derives from TestWithParam and not from Init, whose set-up would enter a folder that has the
	// address library.
	class InitEarlyFailureDeathTest : public testing::TestWithParam<EarlyFailureCase>
	{};

	TEST_P(InitEarlyFailureDeathTest, EndsThisStartsLogWithTheMessage)
	{
		const auto& param = GetParam();
		// Plants a log from an earlier start; the line count below fails if any of it survives.
		fixtures::write_file(logfiles::LogFolder() / "InitTestPlugin.log",
			"[12:00:00.000] [ 1234] [I] Game files now go to C:\\Earlier\\ (7 call sites redirected)\r\n");
		const auto folder = std::filesystem::current_path() / "init_test_without_library";
		std::filesystem::create_directories(folder);
		ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
		const auto message = param.message(folder);

		// The expected text stops at the opening bracket after the source path and resumes after
		// the closing one, so the line number in between is free to change.
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				SFSE::Init(param.null_interface ? nullptr : host::Load());
			},
			testing::ExitedWithCode(1),
			testing::AllOf(testing::HasSubstr(std::string("message box text: ") + param.source + "("),
				testing::HasSubstr("): " + message + "\n")));

		const auto lines = LogLines();
		// The plug-in line and the message make two; the game line is the third when start-up got
		// as far as reading the game.
		ASSERT_EQ(lines.size(), param.game_read ? 3u : 2u) << "this start's lines up to its message, nothing earlier";
		EXPECT_TRUE(lines.front().ends_with(kVersionLine)) << lines.front();
		if (param.game_read) {
			EXPECT_TRUE(lines[1].ends_with(kGameLine)) << lines[1];
		}
		// A message may itself contain line feeds and still counts as one entry here, so LogLines
		// must not split at a bare line feed.
		EXPECT_TRUE(lines.back().ends_with("[C] " + message)) << lines.back();
	}

	INSTANTIATE_TEST_SUITE_P(Init, InitEarlyFailureDeathTest,
		testing::Values(
			EarlyFailureCase{ "null_interface_before_the_game_is_read", true, "SFSE/API.cpp",
				[](const std::filesystem::path&) {
					// A null interface is reported before the game is looked at, so the log has no
					// game line.
					return "interface is null\n" + std::string(common::kUpdateTheScriptExtender);
				}, false },
			EarlyFailureCase{ "missing_address_library", false, "REL/ID.cpp",
				[](const std::filesystem::path& folder) {
					// Two folders appear in this text: the working folder, where the file was
					// looked for, and the program's own, where the reader is told to put it. The
					// test makes them differ, which is what brings in the sentence about "Start
					// in".
					return "Failed to find address library file: \n" +
						(folder / "Data\\SFSE\\Plugins\\versionlib-1-7-23-0-1.bin").string() + "\nThe game was started in " +
						folder.string() + " and not in its own folder " + TestProgramFolder().string() +
						". A shortcut's or mod manager's \"Start in\" must be the game folder.\nGet versionlib-1-7-23-0-1.bin, "
						"the address library for game version 1.7.23.0 (Microsoft Store build), from its page "
						"on Nexus Mods, and put it into " +
						(TestProgramFolder() / "Data\\SFSE\\Plugins").string() + ".";
				}, true }),
		[](const testing::TestParamInfo<EarlyFailureCase>& info) { return std::string(info.param.label); });

	// Init lets nothing escape: a step that throws ends start-up with a report.
	class InitFailureDeathTest : public Init
	{};

	TEST_F(InitFailureDeathTest, ThrowingCallbackIsReported)
	{
		// The callback is queued inside the child, so the parent's HostState never holds one that
		// throws.
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				SFSE::detail::HostState::get().initCallbacks.emplace_back(
					[] { throw std::runtime_error("the callback gave up"); });
				SFSE::Init(host::Load());
			},
			testing::ExitedWithCode(1),
			R"(message box text: SFSE/API\.cpp\(\d+\): plug-in start-up failed: the callback gave up)");
	}

	TEST_F(InitFailureDeathTest, CallbackThrowingANonStandardValueIsReported)
	{
		// An int has no what() to quote, so the report falls back to a fixed phrase.
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				SFSE::detail::HostState::get().initCallbacks.emplace_back([] { throw 42; });
				SFSE::Init(host::Load());
			},
			testing::ExitedWithCode(1),
			R"(message box text: SFSE/API\.cpp\(\d+\): plug-in start-up failed: an unknown exception)");
	}

	TEST_F(InitFailureDeathTest, EmptyCallbackIsReported)
	{
		// emplace_back without arguments queues a callback with no target. The pattern ends after
		// the prefix and leaves open which text follows.
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				SFSE::detail::HostState::get().initCallbacks.emplace_back();
				SFSE::Init(host::Load());
			},
			testing::ExitedWithCode(1), R"(message box text: SFSE/API\.cpp\(\d+\): plug-in start-up failed: )");
	}
}
