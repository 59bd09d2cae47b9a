// The process-wide address library of a test program that stands in for the
// game (version 1.7.23.0, no steam_api64 loaded unless a test loads it).
#include <windows.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "REL/AddressLibraryTestSupport.h"
#include "REL/ID.h"
#include "REL/Module.h"
#include "REL/SharedTable.h"
#include "fixtures/StderrLogger.h"

namespace REL
{
	namespace
	{
		using addrlib_test::kWorkedExampleSorted;
		using addrlib_test::ReportsFatally;
		using ::testing::ExitedWithCode;

		const Version kGameVersion(1, 7, 23, 0);
		const std::filesystem::path kPlugins = "Data\\SFSE\\Plugins";

		std::uintptr_t game_base()
		{
			return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
		}

		// Death tests run the test again in a child process, which starts in the
		// parent's current folder: the game folders hang off the program's own.
		std::filesystem::path test_program_folder()
		{
			// GetModuleFileNameW returns the number of characters written without the terminator,
			// so the resize cuts the MAX_PATH buffer to the path itself.
			std::wstring path(MAX_PATH, L'\0');
			path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
			return std::filesystem::path(path).parent_path();
		}

		// Each test runs in a folder of its own, as a game started from there would.
		class AddressLibraryInstance : public ::testing::Test
		{
		protected:
			void SetUp() override
			{
				// The folder is named after the running test and lies beside the program, so the
				// child of a death test arrives at the same one.
				const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
				game_folder_ = test_program_folder() / (std::string("game-") + info->name());
				// The folder itself may be the current folder of the parent of a death test.
				std::filesystem::remove_all(game_folder_ / "Data");
				std::filesystem::create_directories(game_folder_);
				std::filesystem::current_path(game_folder_);
			}

			// Puts a library file where a game started in game_folder_ looks for it. The default
			// name is the Microsoft Store one; a second call with the same name replaces the file,
			// which the second-module test relies on.
			std::filesystem::path install(std::string_view bytes, std::string_view file_name = "versionlib-1-7-23-0-1.bin")
			{
				const auto path = game_folder_ / kPlugins / file_name;
				fixtures::write_file(path, bytes);
				return path;
			}

			std::filesystem::path game_folder_;
		};

		TEST_F(AddressLibraryInstance, TheStoreBuildLooksForTheFileWithSuffixMinus1)
		{
			const auto path = install(addrlib_test::worked_example_file(kGameVersion));
			EXPECT_EQ(IDDatabase::addresslib_filename(), path.native());
			EXPECT_EQ(runtime_platform, Platform::microsoft_store);
			EXPECT_TRUE(path.native().ends_with(L"\\Data\\SFSE\\Plugins\\versionlib-1-7-23-0-1.bin"));
		}

		TEST_F(AddressLibraryInstance, TheSteamBuildLooksForTheFileWithoutSuffixAndMapsPlatform0)
		{
			// The Steam build is told by steam_api64 being loaded, so the load comes before the
			// first lookup. It is not undone here: a later test in the same process would still
			// meet the library.
			ASSERT_NE(::LoadLibraryW(L"steam_api64.dll"), nullptr);
			const auto path = install(addrlib_test::worked_example_file(kGameVersion), "versionlib-1-7-23-0.bin");
			EXPECT_EQ(IDDatabase::addresslib_filename(), path.native());
			EXPECT_EQ(runtime_platform, Platform::steam);

			EXPECT_EQ(addrlib_test::copy_of(IDDatabase::instance().table()), kWorkedExampleSorted);
			// The last number of the mapping's name is the platform, 0 for Steam; opening it by
			// name shows that instance() published its table there.
			database::shared_map_t steam_mapping;
			EXPECT_TRUE(steam_mapping.open_named(L"SFSEShared-Offsets-v2-1-7-23-0-0") == database::shared_map_t::open_result::mapped);
		}

		TEST_F(AddressLibraryInstance, ARootFolderGetsNoDoubledSeparator)
		{
			const std::filesystem::path root = L"C:\\";
			const auto path = root / kPlugins / "versionlib-1-7-23-0-1.bin";
			fixtures::write_file(path, "");
			std::filesystem::current_path(root);
			const auto found = IDDatabase::addresslib_filename();
			// Removed before the check, so that a mismatch does not leave the file in the root
			// folder.
			std::filesystem::remove(path);
			EXPECT_EQ(found, L"C:\\Data\\SFSE\\Plugins\\versionlib-1-7-23-0-1.bin");
		}

		TEST_F(AddressLibraryInstance, AFolderInPlaceOfTheFilePassesTheExistenceTestAndFailsToOpen)
		{
			const auto path = game_folder_ / kPlugins / "versionlib-1-7-23-0-1.bin";
			// A folder under the file's name satisfies a test for existence but cannot be opened
			// as a file, so the expected report is the open failure and not the missing file.
			std::filesystem::create_directories(path);
			EXPECT_EQ(IDDatabase::addresslib_filename(), path.native());
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					(void)IDDatabase::instance();
				},
				ExitedWithCode(1), ReportsFatally(addrlib_test::open_failed_message(path.string())));
		}

		// The test program stands for the game's executable: a game folder of
		// its own is another folder than the program's.
		TEST_F(AddressLibraryInstance, AMissingFileEndsTheProcessWithItsPathAndTheFolderStartedIn)
		{
			// Nothing is installed, so the report names both folders: the one started in and the
			// program's own, which is its parent here.
			const auto path = game_folder_ / kPlugins / "versionlib-1-7-23-0-1.bin";
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					(void)IDDatabase::instance();
				},
				ExitedWithCode(1),
				ReportsFatally("Failed to find address library file: \n" + path.string() + "\nThe game was started in " +
					game_folder_.string() + " and not in its own folder " + test_program_folder().string() +
					". A shortcut's or mod manager's \"Start in\" must be the game folder.\n" +
					addrlib_test::get_file_line(test_program_folder())));
		}

		// The program's own folder, as a shortcut could spell it.
		struct Spelling
		{
			const char* label;
			std::wstring (*spell)(const std::wstring& folder);
		};

		void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.label; }

		std::wstring AsItIs(const std::wstring& folder) { return folder; }
		std::wstring WithATrailingBackslash(const std::wstring& folder) { return folder + L"\\"; }
		std::wstring InCapitals(const std::wstring& folder)
		{
			// CharUpperW changes the text in place up to its terminator, hence the copy.
			std::wstring upper = folder;
			::CharUpperW(upper.data());
			return upper;
		}
		std::wstring ShortName(const std::wstring& folder)
		{
			// On success GetShortPathNameW returns the length without the terminator. Where the
			// volume keeps no short names it gives back the long path, and the case then repeats
			// as_it_is.
			std::wstring short_name(MAX_PATH, L'\0');
			short_name.resize(::GetShortPathNameW(folder.c_str(), short_name.data(), MAX_PATH));
			return short_name;
		}

		// Apart from AddressLibraryInstance because that fixture's SetUp would move the current
		// folder into a game folder of its own.
		class AddressLibraryStartedInOwnFolder : public ::testing::TestWithParam<Spelling>
		{};

		TEST_P(AddressLibraryStartedInOwnFolder, AMissingFileEndsTheProcessWithItsPathAlone)
		{
			const auto folder = GetParam().spell(test_program_folder().native());
			ASSERT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
			// Built from the current folder as the system reports it, since that may be spelled
			// differently from the text handed to SetCurrentDirectoryW. The expected message has
			// no "Start in" advice: each spelling must be recognised as the program's own folder.
			// The test needs that folder to hold no library file.
			const auto path = std::filesystem::current_path() / kPlugins / "versionlib-1-7-23-0-1.bin";
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					(void)IDDatabase::instance();
				},
				ExitedWithCode(1),
				ReportsFatally("Failed to find address library file: \n" + path.string() + "\n" +
					addrlib_test::get_file_line(test_program_folder())));
		}

		INSTANTIATE_TEST_SUITE_P(Spellings, AddressLibraryStartedInOwnFolder,
			::testing::Values(Spelling{ "as_it_is", &AsItIs }, Spelling{ "with_a_trailing_backslash", &WithATrailingBackslash },
				Spelling{ "in_capitals", &InCapitals }, Spelling{ "short_name", &ShortName }),
			[](const ::testing::TestParamInfo<Spelling>& info) { return std::string(info.param.label); });

		TEST_F(AddressLibraryInstance, LoadsOnceAndResolvesIdsAgainstTheGameBase)
		{
			install(addrlib_test::worked_example_file(kGameVersion));
			auto& database = IDDatabase::instance();
			EXPECT_EQ(&IDDatabase::instance(), &database);
			EXPECT_EQ(addrlib_test::copy_of(database.table()), kWorkedExampleSorted);
			EXPECT_EQ(database.id2offset(100), 800u);
			EXPECT_EQ(database.id2offset(106), 908u);
			EXPECT_EQ(AddressID(103).address(), game_base() + 900);

			database::shared_map_t store_mapping;
			EXPECT_TRUE(store_mapping.open_named(L"SFSEShared-Offsets-v2-1-7-23-0-1") == database::shared_map_t::open_result::mapped);
		}

		// As the hooks keep their sites: constant-initialised, resolved on first use.
		constinit Site site(AddressID(103), 5);

		TEST_F(AddressLibraryInstance, ASiteResolvesOnceAndKeepsItsAddress)
		{
			install(addrlib_test::worked_example_file(kGameVersion));
			// Offset 900 of ID 103 plus the site's own 5.
			EXPECT_EQ(site.address(), game_base() + 905);

			// Change the shared table under the site: a lookup sees it, the site does not look again.
			const HANDLE mapping = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"SFSEShared-Offsets-v2-1-7-23-0-1");
			ASSERT_NE(mapping, nullptr);
			void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
			ASSERT_NE(view, nullptr);
			// Index 2 is the entry of ID 103 in the sorted table. The write goes through a second,
			// writable view of the same mapping, so the database's own view shows it at once.
			static_cast<database::entry_t*>(view)[2].offset = 2000;
			EXPECT_EQ(AddressID(103).address(), game_base() + 2000);
			EXPECT_EQ(site.address(), game_base() + 905);
			::UnmapViewOfFile(view);
			::CloseHandle(mapping);
		}

		TEST_F(AddressLibraryInstance, ThreadsArrivingTogetherShareOneLoad)
		{
			install(addrlib_test::worked_example_file(kGameVersion));
			// Sized beforehand, so each thread writes an element of its own and the vector never
			// moves; no lock is needed.
			std::vector<const IDDatabase*> seen(8, nullptr);
			std::vector<std::thread> threads;
			for (std::size_t i = 0; i < seen.size(); ++i) {
				// i is captured by value because the loop goes on changing it while the threads
				// run.
				threads.emplace_back([&seen, i] { seen[i] = &IDDatabase::instance(); });
			}
			for (auto& thread : threads) {
				thread.join();
			}
			for (const auto* database : seen) {
				EXPECT_EQ(database, &IDDatabase::instance());
			}
			EXPECT_EQ(addrlib_test::copy_of(IDDatabase::instance().table()), kWorkedExampleSorted);
		}

		TEST_F(AddressLibraryInstance, AnIdTheLibraryDoesNotHoldEndsTheProcess)
		{
			// ID 102 falls in a gap of the example, between 100 and 103; a lookup must not settle
			// for a neighbour.
			install(addrlib_test::worked_example_file(kGameVersion));
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					(void)AddressID(102).address();
				},
				ExitedWithCode(1), ReportsFatally(addrlib_test::missing_id_message(102)));
		}

		using SecondModuleTable = void (*)(const database::entry_t** table, std::uint64_t* count);

		TEST_F(AddressLibraryInstance, ASecondModuleAttachesWhileItsFileHasDamagedEntries)
		{
			const auto path = install(addrlib_test::worked_example_file(kGameVersion));
			// The first load makes the shared table while the file is still whole; the file is
			// replaced only afterwards.
			const auto ours = IDDatabase::instance().table();

			// The header and the length of 26 bytes are the same, but each type byte is 0x08,
			// which does not decode. A second module that read the entries would end the process,
			// so the right table can come only from the shared mapping.
			install(fixtures::encode_header(addrlib_test::header_for(kGameVersion, 4), 4) + std::string(26, '\x08'));
			HMODULE module = ::LoadLibraryW(L"address_library_second_module.dll");
			ASSERT_NE(module, nullptr);
			const auto table_of = reinterpret_cast<SecondModuleTable>(reinterpret_cast<void*>(::GetProcAddress(module, "SecondModuleTable")));
			ASSERT_NE(table_of, nullptr);
			const database::entry_t* theirs = nullptr;
			std::uint64_t count = 0;
			table_of(&theirs, &count);

			EXPECT_NE(theirs, ours.data());
			EXPECT_EQ(addrlib_test::copy_of({ theirs, static_cast<std::size_t>(count) }), kWorkedExampleSorted);
			MEMORY_BASIC_INFORMATION view{};
			// VirtualQuery reports the protection the pages have now, which must be read-only for
			// the second module's view.
			ASSERT_NE(::VirtualQuery(theirs, &view, sizeof(view)), 0u);
			EXPECT_EQ(view.Protect, static_cast<DWORD>(PAGE_READONLY)) << "a stray write of the second module reaches no table";
		}
	}
}
