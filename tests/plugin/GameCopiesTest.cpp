// Several copies of the game, of one version, started at the same moment:
// they share the address library's table by its name across processes, and
// none holds another back for longer than the table's lock is waited for.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/PluginLoader.h"

namespace
{
	namespace fs = std::filesystem;
	using clock_type = std::chrono::steady_clock;
	using testing::HasSubstr;

	// Every wait of a test ends by this long after the test began: a stall is
	// reported, naming what stalled, well within CTest's 120 s for the test,
	// and the copies are ended after it.
	constexpr std::chrono::seconds kTestBudget{ 75 };
	// How long a copy ended by the test takes to be gone.
	constexpr DWORD kEndWait = 10'000;
	// The game's table and its lock, as every copy names them (game 1.7.23.0, Microsoft Store build).
	constexpr const char* kTableName = "SFSEShared-Offsets-v2-1-7-23-0-1";
	constexpr const wchar_t* kLockName = L"SFSEShared-Offsets-v2-1-7-23-0-1-Lock";
	// How long a copy waits for the table's lock.
	constexpr std::chrono::seconds kLockWait{ 5 };

	fs::path ProgramFolder()
	{
		std::wstring path(MAX_PATH, L'\0');
		path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
		return fs::path(path).parent_path();
	}

	std::string ReadFile(const fs::path& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::ostringstream text;
		text << file.rdbuf();
		return text.str();
	}

	class UniqueHandle
	{
	public:
		explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
		UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
		UniqueHandle(const UniqueHandle&) = delete;
		UniqueHandle& operator=(const UniqueHandle&) = delete;
		~UniqueHandle()
		{
			if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
				::CloseHandle(handle_);
			}
		}
		HANDLE get() const { return handle_; }

	private:
		HANDLE handle_;
	};

	// Starts `program` with `arguments`, its output going to files in `folder`.
	UniqueHandle Start(const fs::path& program, const std::wstring& arguments, const fs::path& folder)
	{
		SECURITY_ATTRIBUTES inherit{ sizeof(inherit), nullptr, TRUE };
		UniqueHandle out(::CreateFileW((folder / "out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
			CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
		UniqueHandle err(::CreateFileW((folder / "err.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
			CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
		STARTUPINFOW startup{};
		startup.cb = sizeof(startup);
		startup.dwFlags = STARTF_USESTDHANDLES;
		startup.hStdOutput = out.get();
		startup.hStdError = err.get();
		PROCESS_INFORMATION info{};
		std::wstring command = L"\"" + program.native() + L"\" " + arguments;
		if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
			return UniqueHandle{};
		}
		::CloseHandle(info.hThread);
		return UniqueHandle(info.hProcess);
	}

	fs::path LogFolder(const fs::path& documents) { return documents / "My Games" / "Starfield" / "SFSE" / "Logs"; }

	std::vector<std::string> LogLines(const fs::path& file)
	{
		std::istringstream text(ReadFile(file));
		std::vector<std::string> lines;
		for (std::string line; std::getline(text, line);) {
			lines.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
		}
		return lines;
	}

	// The log folder's files, each with its first line, as a modder finds them.
	void PrintLogFolder(const fs::path& logs, const char* when)
	{
		std::printf("The log folder %s:\n", when);
		for (const auto& entry : fs::directory_iterator(logs)) {
			const auto lines = LogLines(entry.path());
			std::printf("  %s: %s\n", entry.path().filename().string().c_str(), lines.empty() ? "(empty)" : lines[0].c_str());
		}
	}

	// What every log of a start that got the game going holds: its own version
	// line first and no other start's, and the game folder of its own start.
	void ExpectOneWholeStart(const std::vector<std::string>& log, const fs::path& game_folder)
	{
		const std::string version = "] [I] Tormelquistravando v5.0.0.0";
		ASSERT_FALSE(log.empty());
		EXPECT_THAT(log[0], testing::EndsWith(version));
		EXPECT_EQ(std::ranges::count_if(log, [&](const std::string& line) { return line.ends_with(version); }), 1);
		const std::string redirected = "] [I] Game files now go to ";
		EXPECT_EQ(std::ranges::count_if(log, [&](const std::string& line) { return line.find(redirected) != std::string::npos; }), 1);
		EXPECT_THAT(log, testing::Contains(HasSubstr(redirected + game_folder.string() + "\\ (")));
		EXPECT_THAT(log, testing::Each(testing::Not(HasSubstr("an ended start"))));
	}

	// How a copy got its table, from its own log.
	enum class Table
	{
		made,
		attached,
		own,
		unsaid
	};

	struct Copy
	{
		fs::path folder;
		UniqueHandle process;
		clock_type::time_point started{};
		DWORD exit_code{ STILL_ACTIVE };
		clock_type::duration took{};
		bool stays_in_box{ false };  // never says it is done
		bool done{ false };

		std::string out() const { return ReadFile(folder / "out.txt"); }
		std::string err() const { return ReadFile(folder / "err.txt"); }
		std::vector<std::string> log() const { return LogLines(LogFolder(folder / "Documents") / "Tormelquistravando.log"); }
		std::size_t warnings() const
		{
			const auto lines = log();
			return static_cast<std::size_t>(std::ranges::count_if(lines, [](const std::string& line) { return line.find("] [W] ") != std::string::npos; }));
		}
		Table table() const
		{
			const std::string made = std::string("] [I] Address library: made the shared table ") + kTableName;
			const std::string attached = std::string("] [I] Address library: attached to the shared table ") + kTableName;
			for (const auto& line : log()) {
				if (line.find(made) != std::string::npos) {
					return Table::made;
				}
				if (line.find(attached) != std::string::npos) {
					return Table::attached;
				}
				if (line.find("] [I] Address library: made a table of its own") != std::string::npos) {
					return Table::own;
				}
			}
			return Table::unsaid;
		}
	};

	// Copies of the game in folders of their own, started together on a signal.
	class GameCopies : public testing::Test
	{
	protected:
		// Starts a copy that writes its files and then waits for Go(); its address
		// library has `entries` other IDs.
		Copy& Add(const std::string& name, const std::wstring& extra = L"", int entries = 1'000'000)
		{
			const auto folder = fs::path("C:\\e2e\\GameCopies") / name;
			std::error_code ignored;
			fs::remove_all(folder, ignored);
			fs::create_directories(folder / "Data" / "SFSE" / "Plugins");
			fs::copy_file(fixtures::BuiltPluginFile(), folder / "Data" / "SFSE" / "Plugins" / "Tormelquistravando.dll");
			auto process = Start(ProgramFolder() / "game_copy.exe",
				L"\"" + folder.native() + L"\" " + ready_name_ + L" " + start_name_ + L" " + done_name_ + L" " + end_name_ + L" " +
					std::to_wstring(entries) + extra,
				folder);
			EXPECT_NE(process.get(), nullptr);
			copies_.push_back(std::make_unique<Copy>(Copy{ folder, std::move(process) }));
			copies_.back()->stays_in_box = extra.starts_with(L" damaged");
			return *copies_.back();
		}

		// Ended and gone, so that the next test can remove their folders.
		void TearDown() override
		{
			for (auto& copy : copies_) {
				if (::WaitForSingleObject(copy->process.get(), 0) == WAIT_TIMEOUT) {
					::TerminateProcess(copy->process.get(), 9);
					::WaitForSingleObject(copy->process.get(), kEndWait);
				}
			}
		}

		// Waits for `handle` until the test's time is up; a wait that ends
		// without it says that `what` stalled.
		testing::AssertionResult Awaits(HANDLE handle, const std::string& what) const
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock_type::now());
			const auto bound = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
			if (::WaitForSingleObject(handle, bound) == WAIT_OBJECT_0) {
				return testing::AssertionSuccess();
			}
			return testing::AssertionFailure() << "stalled: " << what << ", not within " << kTestBudget.count()
			                                   << " s of the test's start";
		}

		// "copy (running, stderr: ...)", for a stall's report.
		static std::string Described(const Copy& copy)
		{
			const bool running = ::WaitForSingleObject(copy.process.get(), 0) == WAIT_TIMEOUT;
			return copy.folder.filename().string() + " (" + (running ? "running" : "ended") + ", stderr: \"" + copy.err() + "\")";
		}

		// Lets every copy added since the last call go, at one moment, once each has written its files.
		void Go()
		{
			std::vector<Copy*> waiting;
			for (auto& copy : copies_) {
				if (copy->started == clock_type::time_point{}) {
					waiting.push_back(copy.get());
				}
			}
			for (std::size_t i = 0; i < waiting.size(); ++i) {
				ASSERT_TRUE(Awaits(ready_.get(), "copy " + std::to_string(i + 1) + " of " + std::to_string(waiting.size()) +
					" to write its files, of " + Listed(waiting)));
			}
			const auto now = clock_type::now();
			for (auto* copy : waiting) {
				copy->started = now;
			}
			::SetEvent(start_.get());
		}

		// Returns once every copy let go has done its checks; they wait to end.
		void WaitUntilDone()
		{
			std::vector<Copy*> awaited;
			for (auto& copy : copies_) {
				if (copy->started != clock_type::time_point{} && !copy->stays_in_box && !copy->done) {
					awaited.push_back(copy.get());
				}
			}
			for (std::size_t i = 0; i < awaited.size(); ++i) {
				ASSERT_TRUE(Awaits(done_.get(), "copy " + std::to_string(i + 1) + " of " + std::to_string(awaited.size()) +
					" to do its checks, of " + Listed(awaited)));
			}
			for (auto* copy : awaited) {
				copy->done = true;
			}
		}

		static std::string Listed(const std::vector<Copy*>& copies)
		{
			std::string list;
			for (const auto* copy : copies) {
				list += (list.empty() ? "" : ", ") + Described(*copy);
			}
			return list;
		}

		// Once every copy let go has done its checks, lets them all end: no copy
		// closes the shared table's mapping before another has opened it.
		void LetThemEnd()
		{
			WaitUntilDone();
			::SetEvent(end_.get());
		}

		// Lets every copy end, and expects each to end well.
		void EndAll()
		{
			LetThemEnd();
			for (auto& copy : copies_) {
				Finish(*copy);
				EXPECT_EQ(copy->exit_code, 0u) << copy->folder << ": " << copy->err();
			}
		}

		void Finish(Copy& copy)
		{
			ASSERT_TRUE(Awaits(copy.process.get(), "the end of " + Described(copy)));
			copy.took = clock_type::now() - copy.started;
			::GetExitCodeProcess(copy.process.get(), &copy.exit_code);
		}

		const clock_type::time_point deadline_ = clock_type::now() + kTestBudget;
		const std::wstring suffix_ = std::to_wstring(::GetCurrentProcessId());
		const std::wstring ready_name_ = L"GameCopiesReady-" + suffix_;
		const std::wstring start_name_ = L"GameCopiesStart-" + suffix_;
		UniqueHandle ready_{ ::CreateSemaphoreW(nullptr, 0, 16, ready_name_.c_str()) };
		UniqueHandle start_{ ::CreateEventW(nullptr, TRUE, FALSE, start_name_.c_str()) };
		const std::wstring done_name_ = L"GameCopiesDone-" + suffix_;
		const std::wstring end_name_ = L"GameCopiesEnd-" + suffix_;
		UniqueHandle done_{ ::CreateSemaphoreW(nullptr, 0, 16, done_name_.c_str()) };
		UniqueHandle end_{ ::CreateEventW(nullptr, TRUE, FALSE, end_name_.c_str()) };
		std::vector<std::unique_ptr<Copy>> copies_;
	};

	void PrintTo(Table table, std::ostream* out)
	{
		constexpr const char* names[] = { "made", "attached", "own", "unsaid" };
		*out << names[static_cast<int>(table)];
	}

	class GameCopiesTogether : public GameCopies, public testing::WithParamInterface<int>
	{};

	TEST_P(GameCopiesTogether, OneMakesTheTableAndTheOthersAttach)
	{
		for (int i = 0; i < GetParam(); ++i) {
			Add("copy" + std::to_string(i));
		}
		Go();
		LetThemEnd();
		int made = 0;
		for (auto& copy : copies_) {
			SCOPED_TRACE(copy->folder.string());
			Finish(*copy);
			EXPECT_EQ(copy->exit_code, 0u) << copy->err();
			EXPECT_THAT(copy->out(), HasSubstr("all hooks installed"));
			const auto table = copy->table();
			EXPECT_THAT(table, testing::AnyOf(Table::made, Table::attached));
			made += table == Table::made ? 1 : 0;
			EXPECT_EQ(copy->warnings(), 0u);
		}
		EXPECT_EQ(made, 1);
	}

	INSTANTIATE_TEST_SUITE_P(Copies, GameCopiesTogether, testing::Values(2, 4));

	// A copy ends only when the test lets it: one started after another has
	// done its checks finds the table that one made.
	TEST_F(GameCopies, ACopyStartedWhileAnotherRunsAttachesToItsTable)
	{
		auto& first = Add("running");
		Go();
		WaitUntilDone();
		auto& later = Add("started-later");
		Go();
		EndAll();
		EXPECT_EQ(first.table(), Table::made);
		EXPECT_EQ(later.table(), Table::attached);
	}

	// The table's mark is set last, once every entry is in place: a copy that
	// finds the table marked attaches to it without waiting for the lock, which
	// another module may hold for as long as it likes.
	TEST_F(GameCopies, ATableMarkedCompleteIsAttachedWhileTheLockIsHeld)
	{
		auto& first = Add("made-the-table");
		Go();
		WaitUntilDone();
		ASSERT_EQ(first.table(), Table::made);
		const UniqueHandle held(::CreateMutexW(nullptr, TRUE, kLockName));
		ASSERT_EQ(::WaitForSingleObject(held.get(), 0), WAIT_OBJECT_0);
		auto& later = Add("lock-held-table-complete");
		Go();
		EndAll();
		EXPECT_EQ(later.table(), Table::attached);
		EXPECT_EQ(later.warnings(), 0u);
	}

	TEST_F(GameCopies, ALockThatIsNotLetGoOfDelaysTheGameByTheWaitOnly)
	{
		const UniqueHandle held(::CreateMutexW(nullptr, TRUE, kLockName));
		ASSERT_NE(held.get(), nullptr);
		auto& copy = Add("lock-held");
		Go();
		LetThemEnd();
		Finish(copy);

		EXPECT_EQ(copy.exit_code, 0u) << copy.err();
		EXPECT_EQ(copy.table(), Table::own);
		const std::string warning = std::string("] [W] Shared address library table ") + kTableName +
		                            " was still locked by another module after 5 seconds; this plug-in decodes a table of its own";
		EXPECT_THAT(copy.log(), testing::Contains(testing::EndsWith(warning)));
		EXPECT_EQ(copy.warnings(), 1u);
		EXPECT_GE(copy.took, kLockWait);
		EXPECT_LT(copy.took, kLockWait + std::chrono::seconds(60));  // detects a hang only
		std::printf("the game with the lock held: %s", copy.out().c_str());
	}

	TEST_F(GameCopies, ALockLeftByAProcessThatEndedHoldingItIsTakenOver)
	{
		// Held open here, so that the lock outlives its holder.
		const UniqueHandle lock(::CreateMutexW(nullptr, FALSE, kLockName));
		const auto folder = fs::path("C:\\e2e\\GameCopies") / "lock-holder";
		fs::create_directories(folder);
		const auto holder = Start(ProgramFolder() / "game_copy.exe", std::wstring(L"end-holding-lock ") + kLockName, folder);
		ASSERT_NE(holder.get(), nullptr);
		ASSERT_TRUE(Awaits(holder.get(), "the end of the lock's holder (stderr: \"" + ReadFile(folder / "err.txt") + "\")"));
		DWORD holder_exit = 1;
		::GetExitCodeProcess(holder.get(), &holder_exit);
		ASSERT_EQ(holder_exit, 0u) << ReadFile(folder / "err.txt");

		auto& copy = Add("lock-abandoned");
		Go();
		LetThemEnd();
		Finish(copy);
		EXPECT_EQ(copy.exit_code, 0u) << copy.err();
		EXPECT_EQ(copy.table(), Table::made);
		EXPECT_EQ(copy.warnings(), 0u);
	}

	TEST_F(GameCopies, ACopyWhoseLibraryIsDamagedDoesNotHoldBackAnother)
	{
		const std::wstring box_name = L"GameCopiesBox-" + suffix_;
		const UniqueHandle box(::CreateEventW(nullptr, TRUE, FALSE, box_name.c_str()));
		auto& damaged = Add("damaged", L" damaged " + box_name);
		Go();
		ASSERT_TRUE(Awaits(box.get(), "the fatal report's box of " + Described(damaged)));
		EXPECT_THAT(damaged.err(), HasSubstr("Failed to locate an appropriate address library"));

		::ResetEvent(start_.get());
		auto& copy = Add("beside-damaged");
		Go();
		LetThemEnd();
		Finish(copy);

		EXPECT_EQ(copy.exit_code, 0u) << copy.err();
		EXPECT_EQ(copy.table(), Table::made);
		EXPECT_EQ(copy.warnings(), 0u);
		EXPECT_LT(copy.took, kLockWait + std::chrono::seconds(60));  // detects a hang only
		std::printf("the game beside a damaged copy: %s", copy.out().c_str());
	}

	// Two installs of one game version running at once, with one Documents
	// folder: the second start loads the plug-in while the first holds its log.
	TEST_F(GameCopies, TwoStartsAtOnceEachKeepAWholeLogOfTheirOwn)
	{
		const auto documents = fs::path("C:\\e2e\\GameCopies") / "shared-documents";
		const auto logs = LogFolder(documents);
		std::error_code ignored;
		fs::remove_all(documents, ignored);
		fs::create_directories(logs);
		for (const char* name : { "Tormelquistravando.log", "Tormelquistravando-2.log" }) {
			std::ofstream(logs / name, std::ios::binary) << "[00:00:00.000] [ 7   ] [I] an ended start's line\r\n";
		}
		PrintLogFolder(logs, "before");

		const std::wstring first_loaded = L"GameCopiesFirstLoaded-" + suffix_;
		const std::wstring second_loaded = L"GameCopiesSecondLoaded-" + suffix_;
		const std::wstring go_on = L"GameCopiesGoOn-" + suffix_;
		const UniqueHandle first_loaded_event(::CreateEventW(nullptr, TRUE, FALSE, first_loaded.c_str()));
		const UniqueHandle second_loaded_event(::CreateEventW(nullptr, TRUE, FALSE, second_loaded.c_str()));
		const UniqueHandle go_on_event(::CreateEventW(nullptr, TRUE, FALSE, go_on.c_str()));
		const std::wstring shared = L" documents " + documents.native() + L" hold ";

		auto& first = Add("first-start", shared + first_loaded + L" " + go_on);
		Go();
		ASSERT_TRUE(Awaits(first_loaded_event.get(), "the plug-in's load in " + Described(first)));
		::ResetEvent(start_.get());
		auto& second = Add("second-start", shared + second_loaded + L" " + go_on);
		Go();
		ASSERT_TRUE(Awaits(second_loaded_event.get(), "the plug-in's load in " + Described(second)));
		::SetEvent(go_on_event.get());
		LetThemEnd();
		Finish(first);
		Finish(second);
		PrintLogFolder(logs, "after");

		EXPECT_EQ(first.exit_code, 0u) << first.err();
		EXPECT_EQ(second.exit_code, 0u) << second.err();
		{
			SCOPED_TRACE("Tormelquistravando.log");
			ExpectOneWholeStart(LogLines(logs / "Tormelquistravando.log"), first.folder);
		}
		{
			SCOPED_TRACE("Tormelquistravando-2.log");
			ExpectOneWholeStart(LogLines(logs / "Tormelquistravando-2.log"), second.folder);
		}
		EXPECT_FALSE(fs::exists(logs / "Tormelquistravando-3.log"));
	}

	// Two copies of the DLL in one game's Data\SFSE\Plugins, as a double
	// download leaves them: one version record names both.
	TEST_F(GameCopies, TwoCopiesOfThePlugInInOneGameEachKeepAWholeLogOfTheirOwn)
	{
		auto& copy = Add("double-download", L" twice");
		Go();
		LetThemEnd();
		Finish(copy);
		const auto logs = LogFolder(copy.folder / "Documents");
		PrintLogFolder(logs, "after");

		EXPECT_EQ(copy.exit_code, 0u) << copy.err();
		const auto first = LogLines(logs / "Tormelquistravando.log");
		const auto second = LogLines(logs / "Tormelquistravando-2.log");
		{
			SCOPED_TRACE("Tormelquistravando.log");
			ExpectOneWholeStart(first, copy.folder);
			EXPECT_THAT(first, testing::Contains(HasSubstr("] [I] Address library: made the shared table ")));
		}
		{
			SCOPED_TRACE("Tormelquistravando-2.log");
			ExpectOneWholeStart(second, copy.folder);
			EXPECT_THAT(second, testing::Contains(HasSubstr("] [I] Address library: attached to the shared table ")));
		}
	}
}
