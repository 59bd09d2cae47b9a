#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/DirectoryNames.h"
#include "fixtures/ImportPatch.h"

namespace
{
	namespace fs = std::filesystem;

	TEST(LongPathForm, ReachesDrivesAndSharesAtAnyLength)
	{
		EXPECT_EQ(common::LongPathForm(L"C:\\Games\\Starfield"), L"\\\\?\\C:\\Games\\Starfield");
		EXPECT_EQ(common::LongPathForm(L"C:\\"), L"\\\\?\\C:\\");
		// A share loses its two leading backslashes to the UNC prefix, while a path that already
		// has the long form comes back unchanged.
		EXPECT_EQ(common::LongPathForm(L"\\\\server\\share\\Starfield"), L"\\\\?\\UNC\\server\\share\\Starfield");
		EXPECT_EQ(common::LongPathForm(L"\\\\?\\C:\\Games"), L"\\\\?\\C:\\Games");
	}

	TEST(WriteCheckFileName, TakesOneLengthForProcessIdsOfEveryWidth)
	{
		const auto length = common::WriteCheckFileName(7, 0).size();
		std::set<std::wstring> names;
		for (const std::uint32_t id : { 7u, 42u, 512u, 4096u, 65536u, 999999u, 0xFFFFFFFFu }) {
			for (unsigned attempt : { 0u, 1u, 99u }) {
				const auto name = common::WriteCheckFileName(id, attempt);
				EXPECT_EQ(name.size(), length) << fs::path(name).string();
				names.insert(name);
			}
		}
		// Seven IDs times three attempts: a set drops duplicates, so 21 proves that no two pairs
		// share a name.
		EXPECT_EQ(names.size(), 21u);
	}

	// A folder of the test's own, empty.
	fs::path EmptyFolder(const std::string& name)
	{
		const auto folder = fs::current_path() / "directory-names" / name;
		// Clears what an earlier run left, which Entries would otherwise report as the check's own
		// leftovers.
		fs::remove_all(folder);
		fs::create_directories(folder);
		return folder;
	}

	std::vector<fs::path> Entries(const fs::path& folder)
	{
		std::vector<fs::path> entries;
		std::ranges::copy(fs::directory_iterator(folder), std::back_inserter(entries));
		return entries;
	}

	TEST(CreateAndRemoveFileIn, LeavesNothingBehind)
	{
		const auto folder = EmptyFolder("plain");
		EXPECT_EQ(common::CreateAndRemoveFileIn(folder.native()), 0u);
		EXPECT_TRUE(Entries(folder).empty());
	}

	// The narrow and the plain wide file functions stop at 260 characters.
	TEST(CreateAndRemoveFileIn, ReachesAFolderOfAnyLength)
	{
		// Comes to 421 characters, well past 260, though neither 200-letter name is too long for a
		// single folder.
		const auto folder = fs::path(L"C:\\write-check-deep\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b'));
		fs::create_directories(folder);
		EXPECT_EQ(common::CreateAndRemoveFileIn(folder.native()), 0u);
	}

	TEST(CreateAndRemoveFileIn, PassesOverAFileLeftUnderItsName)
	{
		const auto folder = EmptyFolder("leftover");
		// Takes the name of attempt 0, so the check has to go on to another one and must not
		// delete a file it did not make.
		const auto leftover = folder / common::WriteCheckFileName(::GetCurrentProcessId(), 0);
		std::ofstream(leftover) << "left behind";
		EXPECT_EQ(common::CreateAndRemoveFileIn(folder.native()), 0u);
		EXPECT_EQ(Entries(folder), std::vector<fs::path>{ leftover });
	}

	// The names the check tried, and the errors to give for them in turn (then success).
	std::vector<std::wstring> tried;
	std::vector<DWORD> errors;
	using CreateFileFunction = decltype(&::CreateFileW);
	// What the import held before the patch. GivenErrors passes calls on through it, because the
	// plain name would go through the patched import and back into GivenErrors.
	CreateFileFunction system_create_file = nullptr;

	HANDLE WINAPI GivenErrors(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
		DWORD flags, HANDLE template_file)
	{
		tried.emplace_back(name);
		// The name is already noted, so the size is the number of this call. With one error given,
		// call 1 fails (1 <= 1) and call 2 reaches the system (2 > 1).
		if (tried.size() <= errors.size()) {
			::SetLastError(errors[tried.size() - 1]);
			return INVALID_HANDLE_VALUE;
		}
		return system_create_file(name, access, share, security, disposition, flags, template_file);
	}

	struct ErrorCase
	{
		const char* label;
		std::vector<DWORD> errors;
		std::uint32_t result;
		std::size_t names_tried;
	};

	void PrintTo(const ErrorCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	class CreateAndRemoveFileInAfter : public testing::TestWithParam<ErrorCase>
	{};

	TEST_P(CreateAndRemoveFileInAfter, TriesAnotherNameOnlyWhenTheNameIsTaken)
	{
		const auto folder = EmptyFolder(GetParam().label);
		// The lists are globals that the cases share, so a name left from the case before would
		// shift the errors and the counts.
		tried.clear();
		errors = GetParam().errors;
		const fixtures::ImportPatch creation(::GetModuleHandleW(nullptr), "kernel32.dll", "CreateFileW",
			reinterpret_cast<const void*>(&GivenErrors));
		// Must be set before the check runs, since GivenErrors calls it once the errors are used
		// up.
		system_create_file = reinterpret_cast<CreateFileFunction>(creation.original());
		EXPECT_EQ(common::CreateAndRemoveFileIn(folder.native()), GetParam().result);
		EXPECT_EQ(tried.size(), GetParam().names_tried);
		EXPECT_EQ(std::set<std::wstring>(tried.begin(), tried.end()).size(), tried.size()) << "a name tried twice";
		for (const auto& name : tried) {
			EXPECT_EQ(fs::path(name).parent_path(), fs::path(common::LongPathForm(folder.native())));
		}
	}

	// An existing file or a sharing violation means the name is taken, so one more name is tried
	// per error; other errors come back at once. In the last case 100 errors use up 100 names, and
	// the check gives up with the error of the last one.
	INSTANTIATE_TEST_SUITE_P(Errors, CreateAndRemoveFileInAfter,
		testing::Values(
			ErrorCase{ "none", {}, 0, 1 },
			ErrorCase{ "file_exists", { ERROR_FILE_EXISTS }, 0, 2 },
			ErrorCase{ "sharing_violation", { ERROR_SHARING_VIOLATION, ERROR_FILE_EXISTS }, 0, 3 },
			ErrorCase{ "access_denied", { ERROR_ACCESS_DENIED }, ERROR_ACCESS_DENIED, 1 },
			ErrorCase{ "name_too_long", { ERROR_FILENAME_EXCED_RANGE }, ERROR_FILENAME_EXCED_RANGE, 1 },
			ErrorCase{ "every_name_taken", std::vector<DWORD>(100, ERROR_FILE_EXISTS), ERROR_FILE_EXISTS, 100 }),
		[](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

	TEST(CountFilesWithExtension, CountsFilesOfThatExtensionInAnyCase)
	{
		const auto folder = EmptyFolder("saves");
		for (const char* name : { "Save1.sfs", "Save2.SFS", "Save3.sfs.bak", "notes.txt", "sfs" }) {
			std::ofstream(folder / name) << "save";
		}
		fs::create_directories(folder / "Old.sfs");
		// Counts Save1.sfs and Save2.SFS. The .bak file ends in another extension, the file "sfs"
		// has none, and Old.sfs is a folder.
		EXPECT_EQ(common::CountFilesWithExtension(folder.native(), L"sfs"), 2u);
		EXPECT_EQ(common::CountFilesWithExtension((folder / "missing").native(), L"sfs"), 0u);
	}

	HANDLE WINAPI RefusedListing(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD)
	{
		::SetLastError(ERROR_ACCESS_DENIED);
		return INVALID_HANDLE_VALUE;
	}

	TEST(CountFilesWithExtension, GivesNoCountForAFolderThatCannotBeRead)
	{
		const auto folder = EmptyFolder("unreadable");
		const fixtures::ImportPatch refusal(::GetModuleHandleW(nullptr), "kernel32.dll", "FindFirstFileExW",
			reinterpret_cast<const void*>(&RefusedListing));
		// No value means the number is unknown, unlike the 0 that a missing folder gives above.
		EXPECT_EQ(common::CountFilesWithExtension(folder.native(), L"sfs"), std::nullopt);
	}

	// The one join of a folder and the names below it, for the game's texts and the file functions.
	TEST(JoinWithBackslashes, AddsSeparatorOnlyWhenMissing)
	{
		using common::JoinWithBackslashes;
		EXPECT_EQ(JoinWithBackslashes(L"C:\\G\\", L"Data/T/"), L"C:\\G\\Data\\T\\");
		EXPECT_EQ(JoinWithBackslashes(L"C:\\G", L"Data/T/"), L"C:\\G\\Data\\T\\");
		EXPECT_EQ(JoinWithBackslashes(L"C:/G/", L"x"), L"C:\\G\\x");
		EXPECT_EQ(JoinWithBackslashes(L"C:\\G", {}), L"C:\\G\\");
		// An empty folder gets no separator: a leading backslash would turn the relative name into
		// one at the root of the drive.
		EXPECT_EQ(JoinWithBackslashes(L"", L"Saves"), L"Saves");
	}
}
