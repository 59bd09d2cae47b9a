/*
 * Tests the log set-up against a real file under the Documents folder. The fixture removes the log
 * folders and sets the plug-in name "LoggerTest"; a typical test then calls SFSE::log::init,
 * writes lines, reads the file back and splits it into level and message. Failures are provoked by
 * holding files open, by a folder where the file belongs, or by replacing system functions in this
 * program's import table, while a logger in memory collects the report. The default logger and the
 * host state belong to the whole process, so each test depends on the fixture setting them anew.
 */
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "fixtures/LogFiles.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "common/TextConversion.h"
#include "fixtures/DocumentsFolder.h"
#include "fixtures/ImportPatch.h"

namespace
{
	using testing::ElementsAre;

	// One log line as Parse splits it. For a line of another shape only `message` is filled, with
	// the whole line, so a failed comparison still prints it.
	struct LogLine
	{
		std::string thread;
		std::string level;
		std::string message;
	};

	// "[hh:mm:ss.mmm] [tid  ] [L] message"; an empty level when the line has another shape.
	LogLine Parse(const std::string& line)
	{
		// The thread field has at least five characters because the id is centred in five columns:
		// 48 gives "[ 48  ]", and an id of six digits widens the field.
		static const std::regex shape(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[(.{5,})\] \[([A-Z])\] (.*)$)");
		std::smatch match;
		if (!std::regex_match(line, match, shape)) {
			return { {}, {}, line };
		}
		return { match[1].str(), match[2].str(), match[3].str() };
	}

	// A malformed line adds an empty string instead of being skipped, so the result has as many
	// entries as `lines` and cannot match by accident.
	std::vector<std::string> Levels(const std::vector<std::string>& lines)
	{
		std::vector<std::string> levels;
		for (const auto& line : lines) {
			levels.push_back(Parse(line).level);
		}
		return levels;
	}

	std::vector<std::string> Messages(const std::vector<std::string>& lines)
	{
		std::vector<std::string> messages;
		for (const auto& line : lines) {
			messages.push_back(Parse(line).message);
		}
		return messages;
	}

	class Logging : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// With the folders gone, a file found later was made by the test itself, and init has
			// to create the whole path. This overload throws when something cannot be deleted,
			// which fails the test here.
			std::filesystem::remove_all(logfiles::DocumentsFolder() / "My Games");
			// Set before every test, because the log file's name comes from it and one test below
			// empties it without putting it back.
			SFSE::detail::HostState::get().pluginName = "LoggerTest";
		}

		// Closes the log file, so that the next test can remove the folders.
		void TearDown() override
		{
			// This also lets go of a MemoryLogger's logger. Its sink refers to a stream that ended
			// with the test body, so nothing may be logged between the end of the body and this
			// call.
			spdlog::set_default_logger(
				std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stdout_color_sink_mt>()));
		}

		// A missing file reads as an empty string, so a test that expects lines fails in its own
		// comparison.
		static std::string LogBytes(const char* name = "LoggerTest.log")
		{
			return logfiles::ReadBytes(logfiles::LogFolder() / name);
		}
	};

	TEST_F(Logging, LogDirectoryIsTheHostsLogFolderUnderDocuments)
	{
		const auto directory = SFSE::log::log_directory();
		ASSERT_TRUE(directory);
		// Compared as native strings: comparing paths goes element by element and would accept a
		// forward slash between the folders.
		EXPECT_EQ(directory->native(), logfiles::DocumentsFolder().native() + L"\\My Games\\Starfield\\SFSE\\Logs");
	}

	// "[hh:mm:" of the local time now.
	std::string LocalMinute()
	{
		SYSTEMTIME now{};
		::GetLocalTime(&now);
		return fmt::format("[{:02}:{:02}:", now.wHour, now.wMinute);
	}

	TEST_F(Logging, InitCreatesTheFoldersAndWritesInfoAndAboveWithCrLf)
	{
		const auto before = LocalMinute();
		SFSE::log::init();
		SFSE::log::info("hello {}", 42);
		SFSE::log::trace("not written");
		SFSE::log::debug("not written");
		SFSE::log::warn("careful");
		SFSE::log::error("wrong");
		SFSE::log::critical("fatal");

		const auto bytes = LogBytes();
		const auto lines = logfiles::CrLfLines(bytes);
		ASSERT_EQ(lines.size(), 4u) << bytes;
		EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
		// Four line feeds, four carriage returns and four lines split at "\r\n" leave no room for
		// "\r\r\n", which a file opened in text mode would produce.
		EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4);
		EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 4);
		EXPECT_THAT(Levels(lines), ElementsAre("I", "W", "E", "C"));
		EXPECT_THAT(Messages(lines), ElementsAre("hello 42", "careful", "wrong", "fatal"));
		EXPECT_EQ(Parse(lines[0]).thread, fmt::format("{:^5}", ::GetCurrentThreadId()));
		// The minute is taken before and after the logging. If the test starts at 10:59:59.9, the
		// line may begin with "[10:59:" or "[11:00:", and both are right.
		EXPECT_THAT(lines[0].substr(0, before.size()), testing::AnyOf(before, LocalMinute()));
	}

	TEST_F(Logging, TheDefaultLoggerIsGlobalAtInfoFlushingOnInfo)
	{
		SFSE::log::init();
		const auto logger = spdlog::default_logger();
		EXPECT_EQ(logger->name(), "global");
		EXPECT_EQ(spdlog::get("global"), logger);
		EXPECT_EQ(logger->level(), spdlog::level::info);
		EXPECT_EQ(logger->flush_level(), spdlog::level::info);
		// The tests of this fixture see two outputs: the log file and the debugger channel.
		EXPECT_EQ(logger->sinks().size(), 2u);
	}

	// The file is read while the logger still has it open, so this needs a flush after each line
	// as well as an open mode that lets others read.
	TEST_F(Logging, EveryLineIsInTheFileBeforeTheNextCallReturns)
	{
		SFSE::log::init();
		SFSE::log::info("first");
		EXPECT_THAT(Messages(logfiles::CrLfLines(LogBytes())), ElementsAre("first"));
		SFSE::log::error("second");
		EXPECT_THAT(Messages(logfiles::CrLfLines(LogBytes())), ElementsAre("first", "second"));
	}

	TEST_F(Logging, ASecondInitEmptiesTheFile)
	{
		SFSE::log::init();
		SFSE::log::info("first start");
		// The logger of the first start still has the file open at this point. The second start
		// must get the same name all the same, not "LoggerTest-2.log", which is what a file held
		// by somebody else leads to.
		SFSE::log::init();
		SFSE::log::info("second start");
		EXPECT_THAT(Messages(logfiles::CrLfLines(LogBytes())), ElementsAre("second start"));
	}

	TEST(LogFileName, TheFirstNameIsThePluginsAndTheOthersStandBesideIt)
	{
		EXPECT_EQ(SFSE::log::LogFileName("Tormelquistravando", 1), "Tormelquistravando.log");
		EXPECT_EQ(SFSE::log::LogFileName("Tormelquistravando", 2), "Tormelquistravando-2.log");
		EXPECT_EQ(SFSE::log::LogFileName("Tormelquistravando", 9), "Tormelquistravando-9.log");
		EXPECT_EQ(SFSE::log::LogFileName("", 3), "-3.log");
	}

	// A log file held open as a running start holds its own.
	class HeldLog
	{
	public:
		explicit HeldLog(const std::string& name)
		{
			std::filesystem::create_directories(logfiles::LogFolder());
			// Sharing for reading only: a second open for writing fails with a sharing violation,
			// while ReadBytes can still look at the content.
			file_ = ::CreateFileW((logfiles::LogFolder() / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
				CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
			DWORD written = 0;
			::WriteFile(file_, kLine.data(), static_cast<DWORD>(kLine.size()), &written, nullptr);
		}
		// A copy would close the same handle a second time.
		HeldLog(const HeldLog&) = delete;
		HeldLog& operator=(const HeldLog&) = delete;
		~HeldLog() { ::CloseHandle(file_); }

		static constexpr std::string_view kLine = "a running start's line\r\n";

	private:
		HANDLE file_;
	};

	TEST_F(Logging, ALogThatRunningStartsHoldIsLeftWholeAndTheNextFreeNameIsTaken)
	{
		const HeldLog first("LoggerTest.log");
		const HeldLog second("LoggerTest-2.log");
		SFSE::log::init();
		SFSE::log::info("this start");

		// Equal bytes show that init neither emptied the held file nor added a line to it.
		EXPECT_EQ(LogBytes("LoggerTest.log"), HeldLog::kLine);
		EXPECT_EQ(LogBytes("LoggerTest-2.log"), HeldLog::kLine);
		EXPECT_THAT(Messages(logfiles::CrLfLines(LogBytes("LoggerTest-3.log"))), ElementsAre("this start"));
	}

	TEST_F(Logging, ALogThatAnEndedStartLeftIsReplaced)
	{
		std::filesystem::create_directories(logfiles::LogFolder());
		// The temporary stream closes the file at the end of this statement. The file therefore
		// exists but is held by nobody when init runs, unlike a HeldLog.
		std::ofstream(logfiles::LogFolder() / "LoggerTest.log", std::ios::binary) << "an ended start's line\r\n";
		SFSE::log::init();
		SFSE::log::info("this start");

		EXPECT_THAT(Messages(logfiles::CrLfLines(LogBytes())), ElementsAre("this start"));
		EXPECT_FALSE(std::filesystem::exists(logfiles::LogFolder() / "LoggerTest-2.log"));
	}

	TEST_F(Logging, WhenEveryNameIsHeldThereIsNoFileAndOneErrorLine)
	{
		// HeldLog can be neither copied nor moved, so the vector keeps pointers. The files stay
		// held until the test body ends.
		std::vector<std::unique_ptr<HeldLog>> held;
		for (int number = 1; number <= 9; ++number) {
			held.push_back(std::make_unique<HeldLog>(SFSE::log::LogFileName("LoggerTest", number)));
		}
		// Installed before init, which reports a failure through the logger that is the default at
		// that moment.
		logfiles::MemoryLogger memory;
		SFSE::log::init();

		EXPECT_EQ(spdlog::default_logger(), memory.logger());
		// Nine refused names give a single line. It carries the last name tried and the system's
		// code for a sharing violation, 32.
		EXPECT_EQ(memory.text(), fmt::format("error|failed to open log file {}: system error {}\n",
									 SFSE::WideToUtf8((logfiles::LogFolder() / "LoggerTest-9.log").native()).value(),
									 ERROR_SHARING_VIOLATION));
		EXPECT_FALSE(std::filesystem::exists(logfiles::LogFolder() / "LoggerTest-10.log"));
	}

	TEST_F(Logging, AnEmptyPluginNameGivesDotLog)
	{
		SFSE::detail::HostState::get().pluginName = {};
		SFSE::log::init();
		SFSE::log::info("nameless");
		EXPECT_THAT(Messages(logfiles::CrLfLines(LogBytes(".log"))), ElementsAre("nameless"));
	}

	// Documents under a user name with Cyrillic, Polish and CJK letters: "Пётр Łukasz 王".
	const std::filesystem::path kUnicodeDocuments = L"C:\\logger-users\\\u041F\u0451\u0442\u0440 \u0141ukasz \u738B\\Documents";

	TEST_F(Logging, ADocumentsFolderOutsideTheCodePageGetsTheFile)
	{
		const fixtures::DocumentsFolderRedirect redirect(kUnicodeDocuments);
		// SetUp cleaned the ordinary Documents folder. With the redirect in force this cleans the
		// other one, where an earlier run may have left a file.
		std::filesystem::remove_all(logfiles::DocumentsFolder() / "My Games");
		SFSE::log::init();
		SFSE::log::info("found");
		// Built from the constant rather than from LogFolder(), so the check also fails if the
		// redirect did not take effect.
		const auto file = kUnicodeDocuments / L"My Games\\Starfield\\SFSE\\Logs\\LoggerTest.log";
		EXPECT_THAT(Messages(logfiles::CrLfLines(logfiles::ReadBytes(file))), ElementsAre("found"));
	}

	TEST_F(Logging, AFileThatCannotBeOpenedLeavesTheDefaultLoggerInPlace)
	{
		const fixtures::DocumentsFolderRedirect redirect(kUnicodeDocuments);
		std::filesystem::remove_all(logfiles::DocumentsFolder() / "My Games");
		const auto file = logfiles::LogFolder() / "LoggerTest.log";
		// A folder with the log file's name cannot be opened as a file, and the error is not a
		// sharing violation. The report names this first path, so init gives up here instead of
		// trying "LoggerTest-2.log".
		std::filesystem::create_directories(file);
		logfiles::MemoryLogger memory;

		SFSE::log::init();
		SFSE::log::info("still logging");

		EXPECT_EQ(spdlog::default_logger(), memory.logger());
		const auto text = memory.text();
		EXPECT_THAT(text, testing::StartsWith("error|failed to open log file " + SFSE::WideToUtf8(file.native()).value() + ": "));
		EXPECT_THAT(text, testing::EndsWith("\ninfo|still logging\n"));
		EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
	}

	// As a start that sets up its log again meets it after the Documents folder moved.
	TEST_F(Logging, ASecondInitWhoseFileCannotBeOpenedLeavesTheEarlierLoggerInPlace)
	{
		SFSE::log::init();
		const auto earlier = spdlog::default_logger();
		const auto earlier_file = logfiles::LogFolder() / "LoggerTest.log";
		SFSE::log::info("first start");
		std::filesystem::path refused;
		{
			// The redirect lasts only for this block. The line logged after it shows that the
			// earlier logger keeps writing to its open file.
			const fixtures::DocumentsFolderRedirect redirect(kUnicodeDocuments);
			std::filesystem::remove_all(logfiles::DocumentsFolder() / "My Games");
			refused = logfiles::LogFolder() / "LoggerTest.log";
			std::filesystem::create_directories(refused);
			SFSE::log::init();
		}
		SFSE::log::info("still logging");

		EXPECT_EQ(spdlog::default_logger().get(), earlier.get());
		// The report of the failed init stands in the earlier file, between the two ordinary
		// lines. So init must open the new file before it gives up the old logger, and must not
		// empty the old file on the way.
		EXPECT_THAT(Messages(logfiles::CrLfLines(logfiles::ReadBytes(earlier_file))),
			ElementsAre("first start",
				testing::StartsWith("failed to open log file " + SFSE::WideToUtf8(refused.native()).value() + ": system error "),
				"still logging"));
	}

	HRESULT WINAPI NoKnownFolder(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path)
	{
		*path = nullptr;
		return E_FAIL;
	}

	TEST_F(Logging, WithoutADocumentsFolderThereIsNoFileAndOneErrorLine)
	{
		const fixtures::ImportPatch patch(::GetModuleHandleW(nullptr), "shell32.dll", "SHGetKnownFolderPath",
			reinterpret_cast<const void*>(&NoKnownFolder));
		logfiles::MemoryLogger memory;

		EXPECT_FALSE(SFSE::log::log_directory());
		SFSE::log::init();

		EXPECT_EQ(spdlog::default_logger(), memory.logger());
		// One line comes from the direct call of log_directory() and one from init, which looks
		// the folder up again.
		EXPECT_EQ(memory.text(), "error|failed to get known folder path\nerror|failed to get known folder path\n");
		// The patch still applies, so DocumentsFolder() returns an empty path here. The check is
		// therefore for a "My Games" folder under the current folder, where a log path built on an
		// empty folder would lead.
		EXPECT_FALSE(std::filesystem::exists(logfiles::DocumentsFolder() / "My Games"));
	}

	std::vector<void*> releasedBuffers;
	void(WINAPI* systemRelease)(void*) = nullptr;
	void WINAPI RecordRelease(void* buffer)
	{
		releasedBuffers.push_back(buffer);
		systemRelease(buffer);
	}

	void* givenBuffer = nullptr;
	HRESULT WINAPI FailButGiveABuffer(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path)
	{
		// SHGetKnownFolderPath leaves the release of the buffer to its caller even when it fails.
		// This replacement hands out a real buffer with its failure, so a missing release shows in
		// the records.
		givenBuffer = ::CoTaskMemAlloc(sizeof(wchar_t));
		*path = static_cast<PWSTR>(givenBuffer);
		**path = L'\0';
		return E_FAIL;
	}

	TEST_F(Logging, TheBufferOfTheKnownFolderLookupIsReleasedInBothOutcomes)
	{
		const auto self = ::GetModuleHandleW(nullptr);
		const fixtures::ImportPatch release(self, "ole32.dll", "CoTaskMemFree", reinterpret_cast<const void*>(&RecordRelease));
		// Must be set before anything in this program calls CoTaskMemFree, since RecordRelease
		// passes each buffer on through this pointer.
		systemRelease = reinterpret_cast<void(WINAPI*)(void*)>(const_cast<void*>(release.original()));
		ASSERT_TRUE(SFSE::log::log_directory());
		// Calls through this program's import table are recorded, and logfiles::DocumentsFolder()
		// makes one too. A call of it in this test would upset the counts.
		EXPECT_EQ(releasedBuffers.size(), 1u);

		const fixtures::ImportPatch lookup(self, "shell32.dll", "SHGetKnownFolderPath",
			reinterpret_cast<const void*>(&FailButGiveABuffer));
		logfiles::MemoryLogger memory;
		EXPECT_FALSE(SFSE::log::log_directory());
		ASSERT_EQ(releasedBuffers.size(), 2u);
		EXPECT_EQ(releasedBuffers[1], givenBuffer);
	}

	// The debugger output channel, as seen from inside the process.
	std::vector<std::string> debuggerOutput;
	bool debuggerAttached = false;

	void WINAPI RecordDebuggerOutput(LPCSTR text) { debuggerOutput.emplace_back(text); }
	BOOL WINAPI IsDebuggerAttached() { return debuggerAttached; }

	TEST_F(Logging, LinesReachTheDebuggerOnlyWhileOneIsAttached)
	{
		const auto self = ::GetModuleHandleW(nullptr);
		const fixtures::ImportPatch output(self, "kernel32.dll", "OutputDebugStringA",
			reinterpret_cast<const void*>(&RecordDebuggerOutput));
		const fixtures::ImportPatch attached(self, "kernel32.dll", "IsDebuggerPresent",
			reinterpret_cast<const void*>(&IsDebuggerAttached));
		SFSE::log::init();

		SFSE::log::info("nobody listens");
		EXPECT_TRUE(debuggerOutput.empty());

		// The flag changes without another init, so the question whether a debugger is attached
		// has to be asked again for later lines.
		debuggerAttached = true;
		SFSE::log::info("a debugger listens");
		SFSE::log::debug("too detailed");
		debuggerAttached = false;
		SFSE::log::info("gone again");

		const auto lines = logfiles::CrLfLines(LogBytes());
		ASSERT_EQ(lines.size(), 3u);
		// The debugger gets the same formatted text as the file, line ending included. The debug
		// line is missing from both, although a debugger was attached when it was logged.
		EXPECT_THAT(debuggerOutput, ElementsAre(lines[1] + "\r\n"));
	}
}
