#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "FailingAllocation.h"
#include "FolderTexts.h"
#include "HookTable.h"
#include "fixtures/ImportPatch.h"

namespace
{
	// Every test runs in its own process, so the first use of the game folder
	// happens inside the test, after it has chosen the current directory.
	void EnterDirectory(const std::string& directory)
	{
		std::filesystem::create_directories(directory);
		ASSERT_TRUE(::SetCurrentDirectoryA(directory.c_str())) << directory;
	}

	// A directory whose game folder text (with its backslash) is `length` bytes.
	std::string DirectoryForFolderLength(std::size_t length)
	{
		const std::string stem = "C:\\motd\\";
		return stem + std::string(length - 1 - stem.size(), 'd');
	}

	constexpr char kGuard = '\x5A';

	struct GuardedBuffer
	{
		explicit GuardedBuffer(std::size_t size) : bytes(size + 16, kGuard), size(size) {}
		bool guards_intact() const { return bytes.find_first_not_of(kGuard, size) == std::string::npos; }
		std::string text() const { return bytes.substr(0, bytes.find('\0')); }
		std::string bytes;
		std::size_t size;
	};

	TEST(GameFolder, IsCurrentDirectoryWithBackslash)
	{
		EnterDirectory("C:\\Games\\Starfield");
		EXPECT_STREQ(GetGameFolder(), "C:\\Games\\Starfield\\");
		EXPECT_EQ(GetMOTDMediaPath(kMOTDMediaFolder), "C:\\Games\\Starfield\\Data\\Textures\\MOTD_Media\\");
		EXPECT_EQ(CurrentGameFolder().source, GameFolderSource::directory);
	}

	TEST(GameFolder, DriveRootKeepsBothBackslashes)
	{
		EnterDirectory("C:\\");
		EXPECT_STREQ(GetGameFolder(), "C:\\\\");
		EXPECT_EQ(GetMOTDMediaPath(kMOTDMediaFolder), "C:\\\\Data\\Textures\\MOTD_Media\\");
	}

	TEST(GameFolder, IgnoresLaterDirectoryChanges)
	{
		EnterDirectory("C:\\Games\\Starfield");
		const char* first = GetGameFolder();
		EnterDirectory("C:\\Elsewhere");
		EXPECT_EQ(GetGameFolder(), first);
		EXPECT_STREQ(GetGameFolder(), "C:\\Games\\Starfield\\");
		EXPECT_EQ(GetMOTDMediaPath(kMOTDMediaFolder), "C:\\Games\\Starfield\\Data\\Textures\\MOTD_Media\\");
	}

	TEST(GameFolder, FirstUseFromManyThreadsGivesOneText)
	{
		EnterDirectory("C:\\Games\\Starfield");
		std::vector<const char*> seen(8);
		std::vector<std::thread> threads;
		for (auto& slot : seen) {
			threads.emplace_back([&slot] { slot = GetGameFolder(); });
		}
		for (auto& thread : threads) {
			thread.join();
		}
		for (const char* text : seen) {
			EXPECT_EQ(text, seen.front());
		}
		EXPECT_STREQ(seen.front(), "C:\\Games\\Starfield\\");
	}

	DWORD WINAPI NoShortName(LPCWSTR, LPWSTR, DWORD)
	{
		::SetLastError(ERROR_INVALID_PARAMETER);
		return 0;
	}

	// As on a volume that keeps no short names.
	fixtures::ImportPatch WithoutShortNames()
	{
		return fixtures::ImportPatch(::GetModuleHandleW(nullptr), "kernel32.dll", "GetShortPathNameW",
			reinterpret_cast<const void*>(&NoShortName));
	}

	// Longer than the 260-byte buffer the game folder is read into.
	const std::wstring kDeepDirectory = L"C:\\deep\\" + std::wstring(200, L'a') + L"\\" + std::wstring(100, L'b');

	TEST(GameFolder, TooLongDirectoryIsHandedOnByItsShortName)
	{
		std::filesystem::create_directories(kDeepDirectory);
		ASSERT_TRUE(::SetCurrentDirectoryW(kDeepDirectory.c_str()));
		const std::string text = GetGameFolder();
		EXPECT_EQ(CurrentGameFolder().source, GameFolderSource::short_name);
		EXPECT_LT(text.size(), kDirectoryBufferSize);
		// The game's narrow file functions reach the folder through it.
		const HANDLE file = ::CreateFileA((text + "StarfieldPrefs.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(file, INVALID_HANDLE_VALUE) << text;
		::CloseHandle(file);
		EXPECT_TRUE(std::filesystem::exists(kDeepDirectory + L"\\StarfieldPrefs.ini")) << text;
	}

	TEST(GameFolder, TooLongDirectoryWithoutAShortNameLeavesLoneBackslashAndSaysSo)
	{
		const auto noShortNames = WithoutShortNames();
		std::filesystem::create_directories(kDeepDirectory);
		ASSERT_TRUE(::SetCurrentDirectoryW(kDeepDirectory.c_str()));
		EXPECT_STREQ(GetGameFolder(), "\\");
		EXPECT_EQ(CurrentGameFolder().source, GameFolderSource::too_long);
	}

	// What the short-name lookup gives in a ChooseGameFolder case.
	std::optional<std::wstring> given_short_name;
	std::optional<std::wstring> GivenShortName(const std::wstring&)
	{
		return given_short_name;
	}

	struct ChoiceCase
	{
		const char* label;
		std::optional<std::wstring> directory;
		std::optional<std::wstring> short_name;
		std::string text;
		GameFolderSource source;
	};

	void PrintTo(const ChoiceCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	class GameFolderChoice : public testing::TestWithParam<ChoiceCase>
	{};

	// The text goes to the game's narrow file functions, which read it in the
	// ANSI code page (1252 here).
	TEST_P(GameFolderChoice, GivesATextThatLeadsToTheFolderOrNone)
	{
		ASSERT_EQ(::GetACP(), 1252u);
		const auto& param = GetParam();
		given_short_name = param.short_name;
		const auto folder = ChooseGameFolder(param.directory, &GivenShortName);
		EXPECT_EQ(folder.text, param.text);
		EXPECT_EQ(folder.source, param.source);
	}

	const std::wstring kCyrillic = L"D:\\\u0418\u0433\u0440\u044B\\Starfield";  // "D:\Игры\Starfield"
	const std::wstring kLong = L"C:\\" + std::wstring(257, L'a');                        // 260 bytes in any code page

	INSTANTIATE_TEST_SUITE_P(FolderTexts, GameFolderChoice,
		testing::Values(
			ChoiceCase{ "plain_letters", L"C:\\Games\\Starfield", L"C:\\GAMES~1\\STARFI~1", "C:\\Games\\Starfield\\",
				GameFolderSource::directory },
			ChoiceCase{ "drive_root_keeps_both_backslashes", L"C:\\", std::nullopt, "C:\\\\", GameFolderSource::directory },
			ChoiceCase{ "code_page_letters_in_the_code_page", L"C:\\Gr\u00F6\u00DFe", std::nullopt, "C:\\Gr\xF6\xDF" "e\\",
				GameFolderSource::directory },
			ChoiceCase{ "cyrillic_takes_the_short_name", kCyrillic, L"D:\\B5C1~1\\STARFI~1", "D:\\B5C1~1\\STARFI~1\\",
				GameFolderSource::short_name },
			// The plain conversion would give "C:\Lodz", another folder.
			ChoiceCase{ "look_alike_letter_takes_the_short_name", L"C:\\\u0141\u00F3d\u017A", L"C:\\ODZ~1",
				"C:\\ODZ~1\\", GameFolderSource::short_name },
			ChoiceCase{ "no_short_name", L"D:\\\u6E38\u620F", std::nullopt, "\\", GameFolderSource::unspellable },
			// What the system gives when the volume keeps no short names.
			ChoiceCase{ "short_name_is_the_long_name", kCyrillic, kCyrillic, "\\", GameFolderSource::unspellable },
			ChoiceCase{ "unreadable", std::nullopt, std::nullopt, "\\", GameFolderSource::unreadable },
			ChoiceCase{ "260_bytes_take_the_short_name", kLong, L"C:\\AAAAAA~1", "C:\\AAAAAA~1\\", GameFolderSource::short_name },
			ChoiceCase{ "260_bytes_without_a_short_name", kLong, std::nullopt, "\\", GameFolderSource::too_long },
			ChoiceCase{ "260_bytes_whose_short_name_is_as_long", kLong, kLong, "\\", GameFolderSource::too_long },
			// Some components keep their long names in the short form, here one the code page lacks.
			ChoiceCase{ "260_bytes_whose_short_name_is_unspellable", kLong, L"C:\\\u0418~1", "\\",
				GameFolderSource::too_long },
			ChoiceCase{ "unspellable_whose_short_name_is_too_long", kCyrillic, kLong, "\\", GameFolderSource::too_long }),
		[](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });

	// A directory of `length` bytes, and the short name the lookup gives for it.
	std::wstring DirectoryOfLength(std::size_t length)
	{
		return L"C:\\" + std::wstring(length - 3, L'a');
	}
	constexpr const wchar_t* kShortForm = L"C:\\AAAAAA~1";

	struct LengthCase
	{
		std::size_t length;
		bool short_name;  // the lookup gives one
		GameFolderSource source;
		std::size_t room;  // left below the text the game gets
		bool motd_fits;
	};

	class GameFolderLength : public testing::TestWithParam<LengthCase>
	{};

	TEST_P(GameFolderLength, TakesTheShortNameWhereTheExactOneLeavesTooLittleRoom)
	{
		const auto& param = GetParam();
		given_short_name = param.short_name ? std::optional<std::wstring>(kShortForm) : std::nullopt;
		const auto folder = ChooseGameFolder(DirectoryOfLength(param.length), &GivenShortName);
		EXPECT_EQ(folder.source, param.source);
		switch (param.source) {
		case GameFolderSource::directory:
			EXPECT_EQ(folder.text, "C:\\" + std::string(param.length - 3, 'a') + "\\");
			break;
		case GameFolderSource::short_name:
			EXPECT_EQ(folder.text, "C:\\AAAAAA~1\\");
			break;
		default:
			EXPECT_EQ(folder.text, "\\");
			return;
		}
		EXPECT_EQ(RoomLeftBelow(folder.text), param.room);
		EXPECT_EQ(RoomLeftBelow(folder.text) >= kRoomForGameNames, param.room >= 80);
		EXPECT_EQ(MOTDMediaTextFits(folder.text), param.motd_fits);
	}

	std::string LengthCaseName(const LengthCase& param)
	{
		return std::to_string(param.length) + (param.short_name ? "_bytes_with_a_short_name" : "_bytes_without_a_short_name");
	}

	void PrintTo(const LengthCase& param, std::ostream* out)
	{
		*out << LengthCaseName(param);
	}

	// The directory's length in bytes, without the backslash the text adds:
	// the boundaries of the room for the game's names (179), of the MOTD media
	// text (233) and of the text itself (258).
	INSTANTIATE_TEST_SUITE_P(Boundaries, GameFolderLength,
		testing::Values(
			LengthCase{ 179, true, GameFolderSource::directory, 80, true },
			LengthCase{ 179, false, GameFolderSource::directory, 80, true },
			LengthCase{ 180, true, GameFolderSource::short_name, 248, true },
			LengthCase{ 180, false, GameFolderSource::directory, 79, true },
			LengthCase{ 233, true, GameFolderSource::short_name, 248, true },
			LengthCase{ 233, false, GameFolderSource::directory, 26, true },
			LengthCase{ 234, true, GameFolderSource::short_name, 248, true },
			LengthCase{ 234, false, GameFolderSource::directory, 25, false },
			LengthCase{ 258, true, GameFolderSource::short_name, 248, true },
			LengthCase{ 258, false, GameFolderSource::directory, 1, false },
			LengthCase{ 259, true, GameFolderSource::short_name, 248, true },
			LengthCase{ 259, false, GameFolderSource::too_long, 0, false }),
		[](const testing::TestParamInfo<LengthCase>& info) { return LengthCaseName(info.param); });

	// Where no spelling leaves the room, the shorter one that fits; the
	// exact one when both are as long.
	TEST(GameFolderChoice, WithoutRoomTakesTheShorterSpellingThatFits)
	{
		given_short_name = L"C:\\" + std::wstring(220, L'b');
		EXPECT_EQ(ChooseGameFolder(DirectoryOfLength(200), &GivenShortName).source, GameFolderSource::directory);
		given_short_name = DirectoryOfLength(200);
		EXPECT_EQ(ChooseGameFolder(DirectoryOfLength(200), &GivenShortName).source, GameFolderSource::directory);
		given_short_name = L"C:\\" + std::wstring(190, L'b');
		const auto shorter = ChooseGameFolder(DirectoryOfLength(259), &GivenShortName);
		EXPECT_EQ(shorter.source, GameFolderSource::short_name);
		EXPECT_EQ(shorter.text, "C:\\" + std::string(190, 'b') + "\\");
		// Letters the code page lacks: the short name even without room.
		given_short_name = L"D:\\" + std::wstring(200, L'b');
		EXPECT_EQ(ChooseGameFolder(kCyrillic, &GivenShortName).source, GameFolderSource::short_name);
	}

	TEST(GameFolderChoice, ShowsTheRealNameInUtf8)
	{
		given_short_name = L"D:\\B5C1~1\\STARFI~1";
		EXPECT_EQ(ChooseGameFolder(kCyrillic, &GivenShortName).shown,
			"D:\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\\Starfield\\");
		given_short_name.reset();
		EXPECT_EQ(ChooseGameFolder(L"D:\\\u6E38\u620F", &GivenShortName).shown, "D:\\\xE6\xB8\xB8\xE6\x88\x8F\\");
		EXPECT_EQ(ChooseGameFolder(L"C:\\", &GivenShortName).shown, "C:\\");
	}

	TEST(CopyGameFolder, BoundedByGivenSize)
	{
		EnterDirectory("C:\\Games\\Starfield");
		const std::string expected = "C:\\Games\\Starfield\\";

		GuardedBuffer exact(expected.size() + 1);
		EXPECT_EQ(CopyGameFolder(exact.bytes.data(), exact.size), 0);
		EXPECT_EQ(exact.text(), expected);
		EXPECT_TRUE(exact.guards_intact());

		GuardedBuffer short_by_one(expected.size());
		EXPECT_NE(CopyGameFolder(short_by_one.bytes.data(), short_by_one.size), 0);
		EXPECT_EQ(short_by_one.bytes[0], '\0');
		EXPECT_TRUE(short_by_one.guards_intact());

		GuardedBuffer untouched(4);
		EXPECT_NE(CopyGameFolder(untouched.bytes.data(), 0), 0);
		EXPECT_EQ(untouched.bytes, std::string(20, kGuard));
		EXPECT_NE(CopyGameFolder(nullptr, 260), 0);
	}

	TEST(FillMOTDMediaPath, FillsTwoHundredSixtyBytes)
	{
		EnterDirectory("C:\\Games\\Starfield");
		GuardedBuffer buffer(kMOTDBufferSize);
		EXPECT_EQ(FillMOTDMediaPath(buffer.bytes.data()), 0);
		EXPECT_EQ(buffer.text(), "C:\\Games\\Starfield\\Data\\Textures\\MOTD_Media\\");
		EXPECT_TRUE(buffer.guards_intact());
		EXPECT_NE(FillMOTDMediaPath(nullptr), 0);
	}

	TEST(FillMOTDMediaPath, GameFolderOf234BytesFitsExactly)
	{
		const auto noShortNames = WithoutShortNames();
		EnterDirectory(DirectoryForFolderLength(234));
		ASSERT_EQ(std::strlen(GetGameFolder()), 234u);
		GuardedBuffer buffer(kMOTDBufferSize);
		EXPECT_EQ(FillMOTDMediaPath(buffer.bytes.data()), 0);
		EXPECT_EQ(buffer.text().size(), 259u);
		EXPECT_TRUE(buffer.guards_intact());
	}

	TEST(FillMOTDMediaPath, GameFolderOf235BytesEmptiesBuffer)
	{
		const auto noShortNames = WithoutShortNames();
		EnterDirectory(DirectoryForFolderLength(235));
		ASSERT_EQ(std::strlen(GetGameFolder()), 235u);
		GuardedBuffer buffer(kMOTDBufferSize);
		EXPECT_NE(FillMOTDMediaPath(buffer.bytes.data()), 0);
		EXPECT_EQ(buffer.bytes[0], '\0');
		EXPECT_TRUE(buffer.guards_intact());
	}

	TEST(FillMOTDMediaPathDeathTest, FailedAllocationEndsThroughTheFatalReport)
	{
		EnterDirectory("C:\\Games\\Starfield");
		ASSERT_STREQ(GetGameFolder(), "C:\\Games\\Starfield\\");
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				GuardedBuffer buffer(kMOTDBufferSize);
				failing_allocation::FailNextAllocation();
				(void)FillMOTDMediaPath(buffer.bytes.data());
			},
			testing::ExitedWithCode(1),
			R"(message box text: .*FolderTexts\.cpp\(\d+\): failed to build the MOTD media folder: std::bad_alloc)");
	}

	// The game's routine as the forwarders see it: six arguments, the last two on the stack.
	struct Received
	{
		std::uint64_t a, b, c;
		const char* folder;
		std::uint64_t e, f;
	};
	Received received{};

	std::uint64_t GameRoutine(std::uint64_t a, std::uint64_t b, std::uint64_t c, const char* folder, std::uint64_t e, std::uint64_t f)
	{
		received = { a, b, c, folder, e, f };
		return a ^ f ^ 0x5EED;
	}

	using SixArguments = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, const char*, std::uint64_t, std::uint64_t);

	TEST(ForwardWithGameFolder, HandsOnGameArgumentsWithGameFolderAsFourth)
	{
		EnterDirectory("C:\\Games\\Starfield");
		for (std::size_t i = 0; i < kForwarderCount; ++i) {
			SCOPED_TRACE(i + 1);
			std::fill(SavedRoutines, SavedRoutines + kForwarderCount, 0);
			SavedRoutines[i] = reinterpret_cast<std::uintptr_t>(&GameRoutine);
			received = {};
			const auto forward = reinterpret_cast<SixArguments>(reinterpret_cast<void (*)()>(ForwardWithGameFolderFunctions[i]));
			const std::uint64_t a = 0x1111111111111111ull * (i + 1);
			const std::uint64_t result = forward(a, ~a, 0xC0FFEE, "C:\\Users\\A\\Documents\\My Games\\Starfield\\", 0xFFFF'FFFF'0000'0005ull, 0x6666'6666'6666'6666ull);
			EXPECT_EQ(received.a, a);
			EXPECT_EQ(received.b, ~a);
			EXPECT_EQ(received.c, 0xC0FFEEu);
			EXPECT_EQ(received.folder, GetGameFolder());
			EXPECT_EQ(received.e, 0xFFFF'FFFF'0000'0005ull);
			EXPECT_EQ(received.f, 0x6666'6666'6666'6666ull);
			EXPECT_EQ(result, a ^ 0x6666'6666'6666'6666ull ^ 0x5EED);
		}
	}
}
