// The real plug-in DLL in the simulated game, in game folders of every length
// that matters to the game: what its routines get, whether the start goes on,
// and what the log says. Each test is the game process, with a Documents
// folder of its own beside the game folder.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SimulatedGame.h"
#include "common/DirectoryNames.h"
#include "fixtures/AddressLibraryWriter.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/LogFiles.h"
#include "fixtures/PluginLoader.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace fs = std::filesystem;
	namespace host = fixtures::host;
	using testing::AllOf;
	using testing::HasSubstr;

	struct Entry
	{
		std::wstring name;
		bool folder;
		friend bool operator==(const Entry&, const Entry&) = default;
	};

	// std::filesystem does not come back from a folder whose paths pass 260
	// characters; the long-path form reaches every entry.
	std::vector<Entry> EntriesOf(const fs::path& folder)
	{
		std::vector<Entry> entries;
		WIN32_FIND_DATAW entry{};
		const HANDLE find = ::FindFirstFileW((common::LongPathForm(folder.native()) + L"\\*").c_str(), &entry);
		if (find == INVALID_HANDLE_VALUE) {
			return entries;
		}
		do {
			const std::wstring name = entry.cFileName;
			if (name != L"." && name != L"..") {
				entries.push_back({ name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 });
			}
		} while (::FindNextFileW(find, &entry));
		::FindClose(find);
		return entries;
	}

	void RemoveTree(const fs::path& folder)
	{
		for (const auto& entry : EntriesOf(folder)) {
			if (entry.folder) {
				RemoveTree(folder / entry.name);
			} else {
				::DeleteFileW(common::LongPathForm((folder / entry.name).native()).c_str());
			}
		}
		::RemoveDirectoryW(common::LongPathForm(folder.native()).c_str());
	}

	// `root` followed by folders of 'd' up to exactly `length` bytes (the host
	// file system takes names of at most 255).
	fs::path FolderOfLength(const std::wstring& root, std::size_t length)
	{
		constexpr std::size_t kPart = 200;
		std::wstring path = root;
		while (path.size() < length) {
			const std::size_t left = length - path.size() - 1;
			const std::size_t part = left <= kPart ? left : (left - kPart < 2 ? kPart / 2 : kPart);
			path += L'\\' + std::wstring(part, L'd');
		}
		return path;
	}

	std::wstring documents_folder;

	HRESULT WINAPI TestDocumentsFolder(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path)
	{
		const std::size_t bytes = (documents_folder.size() + 1) * sizeof(wchar_t);
		*path = static_cast<PWSTR>(::CoTaskMemAlloc(bytes));
		std::memcpy(*path, documents_folder.c_str(), bytes);
		return S_OK;
	}

	DWORD WINAPI NoShortName(LPCWSTR, LPWSTR, DWORD)
	{
		::SetLastError(ERROR_INVALID_PARAMETER);
		return 0;
	}

	// A game folder of a given length under a root of its own, with the
	// plug-in and the address library in place.
	class GameInFolder : public testing::Test
	{
	protected:
		void MakeGame(const std::wstring& root, std::size_t length)
		{
			root_ = root;
			game_folder_ = FolderOfLength(root, length);
			ASSERT_EQ(game_folder_.native().size(), length);
			// A death test's child runs this again: it finds what the parent made.
			RemoveTree(root);
			PlaceGameFiles(game_folder_);
		}

		// The plug-in and the address library below `folder`, and the Documents folder.
		void PlaceGameFiles(const fs::path& folder)
		{
			const auto plugins = folder / "Data" / "SFSE" / "Plugins";
			fs::create_directories(plugins);
			fs::copy_file(fixtures::BuiltPluginFile(), plugins / "Tormelquistravando.dll", fs::copy_options::overwrite_existing);
			simgame::WriteAddressLibrary(plugins);
			documents_folder = documents().native();
			fs::create_directories(documents());
		}

		fs::path documents() const { return root_ / "Documents"; }
		std::string game_folder_text() const { return game_folder_.string() + "\\"; }

		// The Wine drive gives every long name a short one.
		std::string short_name_text() const
		{
			std::wstring name(1024, L'\0');
			name.resize(::GetShortPathNameW(game_folder_.c_str(), name.data(), static_cast<DWORD>(name.size())));
			return fs::path(name).string() + "\\";
		}

		// The host's side, from inside the game folder. A process whose
		// current directory passes 260 characters is not started under Wine,
		// so the folder is entered only here, in the process that runs the game.
		void StartPlugin(bool short_names)
		{
			// Only the long-path form enters a folder whose name the system would change.
			ASSERT_TRUE(::SetCurrentDirectoryW(common::LongPathForm(game_folder_.native()).c_str()));
			host::Reset();
			simgame::ForgetCalls();
			plugin_ = fixtures::LoadPlugin("Data\\SFSE\\Plugins\\Tormelquistravando.dll");
			patches_.emplace_back(new fixtures::ImportPatch(fixtures::RecordMessageBoxes(plugin_.module)));
			Patch("shell32.dll", "SHGetKnownFolderPath", &TestDocumentsFolder);
			if (!short_names) {
				Patch("kernel32.dll", "GetShortPathNameW", &NoShortName);
			}
			ASSERT_TRUE(plugin_.load(host::Load()));
		}

		template <class Function>
		void Patch(const char* dll, const char* function, Function* replacement)
		{
			patches_.push_back(std::make_unique<fixtures::ImportPatch>(plugin_.module, dll, function,
				reinterpret_cast<const void*>(replacement)));
		}

		std::vector<std::string> LogRecords() const
		{
			return logfiles::CrLfLines(logfiles::ReadBytes(documents() / "My Games\\Starfield\\SFSE\\Logs\\Tormelquistravando.log"));
		}

		std::size_t CountRecords(const std::string& pattern) const
		{
			const std::regex expression(pattern);
			const auto records = LogRecords();
			return static_cast<std::size_t>(std::ranges::count_if(records, [&](const std::string& record) {
				return std::regex_search(record.substr(0, record.find('\n')), expression);
			}));
		}

		fs::path root_;
		fs::path game_folder_;
		fixtures::LoadedPlugin plugin_;
		std::vector<std::unique_ptr<fixtures::ImportPatch>> patches_;
	};

	// What the game's routines get in a game folder of `length` bytes.
	enum class Text
	{
		exact,
		short_name,
		refused,  // the start ends with the too-long refusal
	};

	struct LengthCase
	{
		std::size_t length;
		bool short_name;  // the drive gives one
		Text text;
		bool room_warning;
		bool motd_warning;
	};

	std::string CaseName(const LengthCase& param)
	{
		return std::to_string(param.length) + (param.short_name ? "_bytes_with_a_short_name" : "_bytes_without_a_short_name");
	}

	void PrintTo(const LengthCase& param, std::ostream* out)
	{
		*out << CaseName(param);
	}

	class GameFolderOfLength : public GameInFolder, public testing::WithParamInterface<LengthCase>
	{};

	TEST_P(GameFolderOfLength, GivesTheGameATextThatFitsOrRefusesTheStart)
	{
		const auto& param = GetParam();
		MakeGame(L"C:\\length-" + std::to_wstring(param.length) + (param.short_name ? L"s" : L"n"), param.length);
		if (param.text == Text::refused) {
			EXPECT_EXIT((StartPlugin(param.short_name), host::Deliver(0)), testing::ExitedWithCode(1),
				HasSubstr("): The game's folder is too long for the game: " + game_folder_text() + "\n"));
			return;
		}
		StartPlugin(param.short_name);
		ASSERT_EQ(host::Deliver(0), 1u);

		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		const auto text = simgame::LastCall(1).folder;
		EXPECT_EQ(text, param.text == Text::exact ? game_folder_text() : short_name_text());
		std::string motd(simgame::kMOTDBufferSize, '\0');
		EXPECT_EQ(simgame::CallMOTDSite(5, motd.data()), param.motd_warning ? ERANGE : 0);
		if (!param.motd_warning) {
			EXPECT_EQ(std::string(motd.c_str()), text + "Data\\Textures\\MOTD_Media\\");
		}
		std::string copy(260, '\0');
		EXPECT_EQ(simgame::CallCopySite(copy.data(), copy.size()), 0);
		EXPECT_EQ(std::string(copy.c_str()), text);

		EXPECT_EQ(CountRecords(R"(\] \[W\] The game's folder leaves the game too little room )"), param.room_warning ? 1u : 0u);
		EXPECT_EQ(CountRecords(R"(\] \[W\] The game will find no MOTD media \(the pictures )"), param.motd_warning ? 1u : 0u);
		EXPECT_EQ(CountRecords(R"(\] \[[WEC]\] )"), (param.room_warning ? 1u : 0u) + (param.motd_warning ? 1u : 0u));
	}

	// The game folder's path in bytes: 179 leaves the game its 80 bytes for
	// its own names, 233 the MOTD media folder its room, 258 is the longest
	// whose text fits with its backslash and zero.
	INSTANTIATE_TEST_SUITE_P(Lengths, GameFolderOfLength,
		testing::Values(
			LengthCase{ 100, true, Text::exact, false, false },
			LengthCase{ 100, false, Text::exact, false, false },
			LengthCase{ 179, true, Text::exact, false, false },
			LengthCase{ 179, false, Text::exact, false, false },
			LengthCase{ 180, true, Text::short_name, false, false },
			LengthCase{ 180, false, Text::exact, true, false },
			LengthCase{ 190, true, Text::short_name, false, false },
			LengthCase{ 190, false, Text::exact, true, false },
			LengthCase{ 233, true, Text::short_name, false, false },
			LengthCase{ 233, false, Text::exact, true, false },
			LengthCase{ 234, true, Text::short_name, false, false },
			LengthCase{ 234, false, Text::exact, true, true },
			LengthCase{ 240, true, Text::short_name, false, false },
			LengthCase{ 240, false, Text::exact, true, true },
			LengthCase{ 241, true, Text::short_name, false, false },
			LengthCase{ 241, false, Text::exact, true, true },
			LengthCase{ 258, true, Text::short_name, false, false },
			LengthCase{ 258, false, Text::exact, true, true },
			LengthCase{ 259, true, Text::short_name, false, false },
			LengthCase{ 259, false, Text::refused, false, false },
			LengthCase{ 260, true, Text::short_name, false, false },
			LengthCase{ 260, false, Text::refused, false, false },
			LengthCase{ 300, true, Text::short_name, false, false },
			LengthCase{ 300, false, Text::refused, false, false }),
		[](const testing::TestParamInfo<LengthCase>& info) { return CaseName(info.param); });

	TEST_F(GameInFolder, TheWarningsNameTheFolderAndTheRoomLeft)
	{
		MakeGame(L"C:\\length-warnings", 250);
		StartPlugin(false);
		host::Deliver(0);
		const auto records = LogRecords();
		const auto room = "] [W] The game's folder leaves the game too little room for the names of its own files: " +
			game_folder_text() + "\nAs the game gets it, the folder's path is 250 bytes without its final backslash; of "
			"the 260 bytes of the game's paths that leaves 9 after the backslash for the names below it, fewer than the 80 "
			"its saves can need, so saving may fail. A shorter folder path helps, for example C:\\Games\\Starfield.";
		const auto motd = "] [W] The game will find no MOTD media (the pictures of its message of the day) below its "
			"folder: " + game_folder_text() + "\n" + game_folder_text() + "Data\\Textures\\MOTD_Media\\ needs 277 bytes "
			"as the game gets it, with the zero that ends it, where the game holds 260. Saves and settings are not affected.";
		EXPECT_EQ(std::ranges::count_if(records, [&](const std::string& record) { return record.ends_with(room); }), 1) << room;
		EXPECT_EQ(std::ranges::count_if(records, [&](const std::string& record) { return record.ends_with(motd); }), 1) << motd;
		std::printf("%s\n%s\n", room.c_str(), motd.c_str());
	}

	// The write check's file name takes as many bytes whatever the process id.
	DWORD given_process_id = 0;
	DWORD WINAPI GivenProcessId()
	{
		return given_process_id;
	}

	class GameWithProcessId : public GameInFolder, public testing::WithParamInterface<DWORD>
	{};

	// The longest folder whose exact text the game takes: the check makes its
	// file there whatever the id's length.
	TEST_P(GameWithProcessId, PassesTheWriteCheckInTheLongestFolder)
	{
		given_process_id = GetParam();
		MakeGame(L"C:\\length-pid-" + std::to_wstring(GetParam()), 258);
		StartPlugin(false);
		Patch("kernel32.dll", "GetCurrentProcessId", &GivenProcessId);
		ASSERT_EQ(host::Deliver(0), 1u);
		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		EXPECT_EQ(simgame::LastCall(1).folder, game_folder_text());
		EXPECT_EQ(EntriesOf(game_folder_), (std::vector<Entry>{ { L"Data", true } }));
	}

	INSTANTIATE_TEST_SUITE_P(Digits, GameWithProcessId, testing::Values(7u, 42u, 512u, 4096u, 65536u, 999999u));

	// A crash during an earlier check on a share, or a process of another
	// machine with the same id, left the first name behind.
	TEST_F(GameInFolder, AFileLeftUnderTheCheckNameDoesNotRefuseTheFolder)
	{
		given_process_id = 4242;
		MakeGame(L"C:\\length-leftover", 100);
		const auto leftover = game_folder_ / common::WriteCheckFileName(4242, 0);
		fixtures::write_file(leftover, "left by an earlier check");
		StartPlugin(true);
		Patch("kernel32.dll", "GetCurrentProcessId", &GivenProcessId);
		ASSERT_EQ(host::Deliver(0), 1u);
		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		EXPECT_EQ(simgame::LastCall(1).folder, game_folder_text());
		EXPECT_EQ(logfiles::ReadBytes(leftover), "left by an earlier check");
	}

	// A game folder whose name the system's resolution of narrow paths may
	// change, beside a folder of that changed name: the host, reaching the
	// plug-in and the address library as the system resolves their paths,
	// finds them there, as a player's setup would.
	struct NameCase
	{
		const char* case_name;
		const wchar_t* name;
		bool refused;
	};

	void PrintTo(const NameCase& param, std::ostream* out)
	{
		*out << param.case_name;
	}

	class GameFolderNamed : public GameInFolder, public testing::WithParamInterface<NameCase>
	{
	protected:
		void MakeNamedGame()
		{
			root_ = fs::path(L"C:\\named-") += GetParam().case_name;
			game_folder_ = root_ / GetParam().name;
			RemoveTree(root_);
			ASSERT_TRUE(::CreateDirectoryW(common::LongPathForm(root_.native()).c_str(), nullptr)) << ::GetLastError();
			ASSERT_TRUE(::CreateDirectoryW(common::LongPathForm(game_folder_.native()).c_str(), nullptr)) << ::GetLastError();
			reached_ = fs::path(common::FullPathName(game_folder_.native() + L"\\x").value()).parent_path();
			PlaceGameFiles(reached_);
		}

		fs::path reached_;  // where the system's resolution of the game folder's paths leads
	};

	TEST_P(GameFolderNamed, StartsOnlyWhereTheGamesCallsReachTheFolder)
	{
		MakeNamedGame();
		const auto folder_entries = EntriesOf(game_folder_);
		const auto reached_entries = EntriesOf(reached_);
		if (GetParam().refused) {
			EXPECT_EXIT((StartPlugin(true), host::Deliver(0)), testing::ExitedWithCode(1),
				HasSubstr("): The game's folder has a name the game's calls would change: " + game_folder_text() + "\n"));
			EXPECT_EQ(EntriesOf(game_folder_), folder_entries) << "nothing written";
			EXPECT_EQ(EntriesOf(reached_), reached_entries) << "nothing written";
			return;
		}
		EXPECT_EQ(reached_, game_folder_);
		StartPlugin(true);
		ASSERT_EQ(host::Deliver(0), 1u);
		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		const auto text = simgame::LastCall(1).folder;
		EXPECT_EQ(text, game_folder_text());
		// The game's own narrow call makes its file in the folder.
		const HANDLE file = ::CreateFileA((text + "StarfieldPrefs.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
		::CloseHandle(file);
		EXPECT_THAT(EntriesOf(game_folder_), testing::Contains(Entry{ L"StarfieldPrefs.ini", false }));
	}

	// A name that ends in a dot loses it; one that ends in a space keeps it
	// below the folder, where the game's names follow.
	INSTANTIATE_TEST_SUITE_P(Names, GameFolderNamed,
		testing::Values(NameCase{ "trailing_dot", L"Game.", true }, NameCase{ "trailing_space", L"Game ", false },
			NameCase{ "dot_inside", L"Ga.me", false }),
		[](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.case_name); });

	HANDLE WINAPI NameTooLong(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
	{
		::SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return INVALID_HANDLE_VALUE;
	}

	// A length problem, not missing rights.
	TEST_F(GameInFolder, ANameTooLongForTheCheckGetsTheTooLongRefusal)
	{
		MakeGame(L"C:\\length-check", 100);
		EXPECT_EXIT((StartPlugin(true), Patch("kernel32.dll", "CreateFileW", &NameTooLong), host::Deliver(0)),
			testing::ExitedWithCode(1),
			AllOf(HasSubstr("): The game's folder is too long for the game: " + game_folder_text() + "\n"),
				testing::Not(HasSubstr("cannot be written to"))));
	}

	// What the Documents folder and the game folder hold of the game's saves
	// before the plug-in's first start.
	struct SavesCase
	{
		const char* label;
		std::vector<const char*> in_documents;  // names in Documents\My Games\Starfield\Saves; a trailing backslash makes a folder
		std::vector<const char*> in_game;       // names in the game folder's Saves
		const char* unreadable;                 // "documents" or "game": that Saves folder cannot be listed
		std::size_t counted;                    // the save files the info line names; 0: no line
	};

	void PrintTo(const SavesCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	void MakeEntries(const fs::path& folder, const std::vector<const char*>& names)
	{
		for (const std::string name : names) {
			if (name.ends_with('\\')) {
				fs::create_directories(folder / name);
			} else {
				fixtures::write_file(folder / name, "save");
			}
		}
	}

	std::wstring unreadable_folder;
	HANDLE WINAPI RefuseOneFolder(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
		LPVOID filter, DWORD flags)
	{
		if (std::wstring_view(pattern).starts_with(unreadable_folder)) {
			::SetLastError(ERROR_ACCESS_DENIED);
			return INVALID_HANDLE_VALUE;
		}
		return ::FindFirstFileExW(pattern, level, data, search, filter, flags);
	}

	class GameWithEarlierSaves : public GameInFolder, public testing::WithParamInterface<SavesCase>
	{};

	TEST_P(GameWithEarlierSaves, SaysOnceWhereTheyStayAndMovesNothing)
	{
		const auto& param = GetParam();
		MakeGame(L"C:\\saves-" + std::wstring(param.label, param.label + std::strlen(param.label)), 60);
		const auto earlier = documents() / "My Games\\Starfield\\Saves";
		const auto present = game_folder_ / "Saves";
		MakeEntries(earlier, param.in_documents);
		MakeEntries(present, param.in_game);
		const auto documents_before = EntriesOf(earlier);
		const auto game_before = EntriesOf(present);
		StartPlugin(true);
		if (param.unreadable) {
			unreadable_folder = common::LongPathForm((std::string(param.unreadable) == "game" ? present : earlier).native());
			Patch("kernel32.dll", "FindFirstFileExW", &RefuseOneFolder);
		}
		ASSERT_EQ(host::Deliver(0), 1u);

		const auto line = "Saves from before the plug-in stay in " + earlier.string() + "\\ (" +
			std::to_string(param.counted) + (param.counted == 1 ? " save file" : " save files") +
			"): the plug-in does not move them, and the game now keeps its saves in " + present.string() +
			"\\. Copy them there to go on with them.";
		const auto records = LogRecords();
		EXPECT_EQ(std::ranges::count_if(records, [&](const std::string& record) { return record.ends_with("] [I] " + line); }),
			param.counted == 0 ? 0 : 1) << line;
		EXPECT_EQ(CountRecords(R"(\] \[I\] Saves from before the plug-in stay in )"), param.counted == 0 ? 0u : 1u);
		EXPECT_EQ(EntriesOf(earlier), documents_before);
		EXPECT_EQ(EntriesOf(present), game_before);
		if (param.counted != 0) {
			std::printf("%s\n", line.c_str());
		}
	}

	INSTANTIATE_TEST_SUITE_P(Saves, GameWithEarlierSaves,
		testing::Values(
			// Other files, and a folder named like a save, are not saves.
			SavesCase{ "in_documents_only", { "Save1_A.sfs", "Save2_B.SFS", "Save3_C.sfs", "Save3_C.sfs.bak",
				"notes.txt", "old.sfs\\" }, {}, nullptr, 3 },
			SavesCase{ "one_in_documents", { "Autosave1.sfs" }, { "notes.txt" }, nullptr, 1 },
			SavesCase{ "in_both", { "Save1_A.sfs" }, { "Save9_Z.sfs" }, nullptr, 0 },
			SavesCase{ "none_in_documents", { "notes.txt" }, {}, nullptr, 0 },
			SavesCase{ "no_saves_folder_in_documents", {}, {}, nullptr, 0 },
			SavesCase{ "documents_unreadable", { "Save1_A.sfs" }, {}, "documents", 0 },
			SavesCase{ "game_saves_unreadable", { "Save1_A.sfs" }, {}, "game", 0 }),
		[](const testing::TestParamInfo<SavesCase>& info) { return std::string(info.param.label); });
}
