/*
 * Makes fatal reports in death-test child processes and checks what each leaves behind: exit code
 * 1, the message box as recorded on standard error, and the log. The report never returns, so it
 * has to run inside EXPECT_EXIT; the parent then matches the child's output and reads the log file
 * once the child has ended. The expected box text is built from the place where ReportFromHere
 * makes its call, which ties the helpers at the top to nearly every check below.
 */
#include <cstdint>
#include <memory>
#include <regex>
#include <source_location>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "SFSE/API.h"
#include "fixtures/LogFiles.h"
#include "common/ReportFatalError.h"
#include "common/SourcePath.h"
#include "fixtures/ImportPatch.h"

namespace
{
	using testing::AllOf;
	using testing::ExitedWithCode;
	using testing::HasSubstr;

	constexpr const char* kCaptionLine = "message box caption: sfse_fatal_report_test.exe\n";
	constexpr const char* kStyleLine = "message box style: 0, owner: null\n";

	// The report as framework code makes it, with the call site taken by default.
	[[noreturn]] void ReportFromHere(std::string_view message) { SFSE::ReportFatalError(message); }
	constexpr std::uint32_t kReportLine = __LINE__ - 1;

	// Gives the line the recorder prints for a report from ReportFromHere. kReportLine is counted
	// back from its own line, so it must stay directly below that function, with nothing in
	// between.
	std::string BoxTextLine(std::string_view message)
	{
		return fmt::format("message box text: {}({}): {}\n", common::ShortSourcePath(__FILE__), kReportLine, message);
	}

	[[noreturn]] void ReportWithBoxRecorded(std::string_view message)
	{
		// The patch is a named local so that it is still in place while the report shows its box.
		const auto patch = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
		ReportFromHere(message);
	}

	class FatalReport : public testing::Test
	{
	protected:
		// Clears logs of earlier tests, so that a file found afterwards comes from this test's
		// child and a missing folder means nothing was logged.
		void SetUp() override { std::filesystem::remove_all(logfiles::LogFolder()); }
	};

	TEST_F(FatalReport, BeforeLoggingShowsTheBoxAndEndsWithExitCodeOne)
	{
		EXPECT_EXIT(ReportWithBoxRecorded("interface is null"), ExitedWithCode(1),
			AllOf(HasSubstr(BoxTextLine("interface is null")), HasSubstr(kCaptionLine), HasSubstr(kStyleLine)));
		EXPECT_FALSE(std::filesystem::exists(logfiles::LogFolder()));
	}

	TEST_F(FatalReport, AfterLoggingTheLastLogLineIsTheMessageAtLevelC)
	{
		const auto message = "address library \xE2\x80\x9Cversionlib-1-7-23-0.bin\xE2\x80\x9D not found";
		EXPECT_EXIT(
			{
				SFSE::detail::HostState::get().pluginName = "FatalReportTest";
				SFSE::log::init();
				SFSE::log::info("before the report");
				ReportWithBoxRecorded(message);
			},
			ExitedWithCode(1), AllOf(HasSubstr(BoxTextLine(message)), HasSubstr(kCaptionLine), HasSubstr(kStyleLine)));

		// The child has already exited here, so finding both records also shows that the critical
		// one reached the file before the process ended.
		const auto lines = logfiles::CrLfLines(logfiles::ReadBytes(logfiles::LogFolder() / "FatalReportTest.log"));
		ASSERT_EQ(lines.size(), 2u);
		EXPECT_THAT(lines[0], testing::EndsWith("] [I] before the report"));
		const std::regex critical(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[.{5,}\] \[C\] (.*)$)");
		std::smatch match;
		ASSERT_TRUE(std::regex_match(lines[1], match, critical)) << lines[1];
		EXPECT_EQ(match[1].str(), message);
	}

	TEST_F(FatalReport, InvalidUtf8IsShownWithReplacementCharactersAndLoggedUnchanged)
	{
		// The byte FF never occurs in valid UTF-8. The box shows U+FFFD (EF BF BD) in its place,
		// while the log keeps the byte as it was given.
		EXPECT_EXIT(
			{
				SFSE::detail::HostState::get().pluginName = "FatalReportTest";
				SFSE::log::init();
				ReportWithBoxRecorded("bad \xFF byte");
			},
			ExitedWithCode(1), HasSubstr(BoxTextLine("bad \xEF\xBF\xBD byte")));

		const auto lines = logfiles::CrLfLines(logfiles::ReadBytes(logfiles::LogFolder() / "FatalReportTest.log"));
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_THAT(lines[0], testing::EndsWith("] [C] bad \xFF byte"));
	}

	TEST_F(FatalReport, ALongTextIsCutBeforeACharacterThatDoesNotFit)
	{
		// The box text is cut at 4,096 bytes, inside the first euro sign.
		const auto prefix = BoxTextLine("").substr(std::string_view("message box text: ").size());
		// The x's fill the box text up to one byte short of the limit: with a prefix of 40 bytes
		// there are 4,096 - 40 - 1 = 4,055 of them. A euro sign takes three bytes, so neither fits
		// and the text must end after the last x.
		const auto prefix_bytes = prefix.size() - 1;  // without the line's end
		const std::string fitting(SFSE::kFatalReportBytes - prefix_bytes - 1, 'x');
		const auto message = fitting + "\xE2\x82\xAC\xE2\x82\xAC";
		EXPECT_EXIT(ReportWithBoxRecorded(message), ExitedWithCode(1), HasSubstr(BoxTextLine(fitting)));
	}

	TEST_F(FatalReport, TheLogRecordIsTheMessageAloneWithTheCallSiteAttached)
	{
		// The pattern prints level, source file, line, function and message. The function name is
		// passed as an argument because fmt would read its braces as a replacement field. It is
		// the full signature, so renaming or moving ReportFromHere changes the expected text.
		EXPECT_EXIT(
			{
				auto logger = spdlog::stderr_logger_st("record");
				logger->set_pattern("record: %l|%g|%#|%!|%v");
				spdlog::set_default_logger(logger);
				ReportWithBoxRecorded("no room left");
			},
			ExitedWithCode(1),
			HasSubstr(fmt::format("record: critical|{}|{}|{}|no room left\n", __FILE__, kReportLine,
				"void {anonymous}::ReportFromHere(std::string_view)")));
	}

	// Throws what is no std::exception, which the logger passes on.
	class SinkThatThrowsAnything final : public spdlog::sinks::sink
	{
	public:
		void log(const spdlog::details::log_msg&) override { throw 42; }
		void flush() override {}
		void set_pattern(const std::string&) override {}
		void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
	};

	TEST_F(FatalReport, ASinkThatThrowsAnyValueStillLetsTheBoxShow)
	{
		// The default logger is replaced inside the child only, so the throwing sink cannot reach
		// other tests.
		EXPECT_EXIT(
			{
				spdlog::set_default_logger(std::make_shared<spdlog::logger>("throwing", std::make_shared<SinkThatThrowsAnything>()));
				ReportWithBoxRecorded("no room left");
			},
			ExitedWithCode(1), HasSubstr(BoxTextLine("no room left")));
	}

	TEST_F(FatalReport, TheCaptionNamesTheReportingModuleEvenBeyond260Units)
	{
		const auto folder = std::filesystem::temp_directory_path() / "long module path" / std::string(120, 'a') /
		                    std::string(120, 'b');
		std::filesystem::create_directories(folder);
		const auto probe = folder / "FatalReportProbe.dll";
		std::filesystem::copy_file(FATAL_REPORT_PROBE, probe, std::filesystem::copy_options::overwrite_existing);
		ASSERT_GT(probe.native().size(), 260u);

		// The report comes from the probe, so the recording is set on that module and not on the
		// test program. The caption must be the probe's bare file name, however long its path.
		EXPECT_EXIT(
			{
				const auto module = ::LoadLibraryW(probe.c_str());
				const auto patch = fixtures::RecordMessageBoxes(module);
				const auto report = reinterpret_cast<void (*)(const char*)>(
					reinterpret_cast<void*>(::GetProcAddress(module, "ReportFromProbe")));
				report("reported by the probe");
			},
			ExitedWithCode(1),
			AllOf(HasSubstr("message box caption: FatalReportProbe.dll\n"),
				testing::ContainsRegex("message box text: .*FatalReportProbe\\.cpp\\(\\d+\\): reported by the probe\n"),
				HasSubstr(kStyleLine)));
		std::error_code ignored;  // the copy may outlive the test: it is in the prefix's temporary folder
		// Two levels above the folder of b's is "long module path", so the whole tree goes. The
		// error_code overload keeps a failed removal from throwing.
		std::filesystem::remove_all(folder.parent_path().parent_path(), ignored);
	}

	TEST_F(FatalReport, TheSystemBoxReturnsWithoutADisplayAndTheProcessStillEnds)
	{
		// No recording is set here, so the real box is called. The empty pattern accepts any
		// output; only the exit code counts.
		EXPECT_EXIT(SFSE::ReportFatalError("no display"), ExitedWithCode(1), "");
	}
}
