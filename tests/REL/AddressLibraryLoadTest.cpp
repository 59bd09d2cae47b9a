// load_file on real files and named mappings. Every test uses a game version
// of its own, so that tests running at the same time never share a mapping.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "REL/AddressLibraryTestSupport.h"
#include "REL/Database.h"
#include "REL/ID.h"
#include "REL/Module.h"
#include "REL/ReportFailure.h"
#include "REL/SharedTable.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/StderrLogger.h"

namespace REL
{
	namespace
	{
		using addrlib_test::kWorkedExampleSorted;
		using addrlib_test::ReportsFatally;
		using ::testing::ExitedWithCode;

		constexpr Platform kStore = Platform::microsoft_store;

		std::wstring wide_mapping_name(Version version, Platform platform = kStore)
		{
			// The name holds only ASCII characters, so widening each char by itself gives the same
			// text.
			const auto name = database::shared_table_name(version, platform);
			return { name.begin(), name.end() };
		}

		bool mapping_exists(const std::wstring& name)
		{
			// Any failure to open counts as absent, a refused access too. The handle is closed
			// again at once, since an open handle would itself keep the mapping alive for later
			// checks.
			HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
			if (mapping == nullptr) {
				return false;
			}
			::CloseHandle(mapping);
			return true;
		}

		class AddressLibraryLoad : public ::testing::Test
		{};

		TEST(AddressLibraryTableName, NamesFormatGameVersionAndPlatform)
		{
			EXPECT_EQ(database::shared_table_name(Version(1, 2, 3, 4), Platform::steam), "SFSEShared-Offsets-v2-1-2-3-4-0");
			EXPECT_EQ(database::shared_table_name(Version(1, 2, 3, 4), kStore), "SFSEShared-Offsets-v2-1-2-3-4-1");
		}

		TEST_F(AddressLibraryLoad, WorkedExampleLoadsSortedIntoTheNamedMapping)
		{
			const Version version(9, 1, 0, 1);
			const auto path = addrlib_test::write_test_file(addrlib_test::worked_example_file(version));
			IDDatabase database;
			EXPECT_TRUE(database.load_file(path.native(), version, kStore));
			EXPECT_EQ(addrlib_test::copy_of(database.table()), kWorkedExampleSorted);
			EXPECT_TRUE(mapping_exists(L"SFSEShared-Offsets-v2-9-1-0-1-1"));
			EXPECT_EQ(database.id2offset(103), 900u);
			EXPECT_EQ(database.table_origin(), "Address library: made the shared table SFSEShared-Offsets-v2-9-1-0-1-1 (4 entries)");
			EXPECT_EQ(database.own_table_warning(), "");
		}

		TEST_F(AddressLibraryLoad, AnotherModuleAttachesWithoutReadingItsDamagedEntries)
		{
			const Version version(9, 1, 0, 2);
			// first stays in scope for the whole test: a named mapping goes away with its last
			// handle and view, and second could then not attach.
			IDDatabase first;
			first.load_file(addrlib_test::write_test_file(addrlib_test::worked_example_file(version)).native(), version, kStore);

			// Same header; every type byte now has an unhandled ID code.
			const auto damaged = fixtures::encode_header(addrlib_test::header_for(version, 4), 4) + std::string(26, '\x08');
			IDDatabase second;
			// Decoding this file would end the process, so a successful load shows that the
			// entries came from the mapping.
			EXPECT_TRUE(second.load_file(addrlib_test::write_test_file(damaged).native(), version, kStore));
			EXPECT_EQ(addrlib_test::copy_of(second.table()), kWorkedExampleSorted);
			EXPECT_NE(second.table().data(), first.table().data());
			EXPECT_EQ(second.table_origin(), "Address library: attached to the shared table SFSEShared-Offsets-v2-9-1-0-2-1 (4 entries)");
			EXPECT_EQ(second.own_table_warning(), "");
		}

		TEST_F(AddressLibraryLoad, AnotherPlatformOrGameVersionDecodesItsOwnTable)
		{
			const Version version(9, 1, 0, 3);
			const Version other_version(9, 1, 0, 4);
			// Three tables live side by side under names ending in 9-1-0-3-0, 9-1-0-3-1 and
			// 9-1-0-4-0. Changing only the platform or only the version must lead to another name,
			// or a later load would attach to the Steam table and show the worked example.
			IDDatabase steam;
			steam.load_file(addrlib_test::write_test_file(addrlib_test::worked_example_file(version)).native(), version, Platform::steam);

			const std::vector<fixtures::AddressEntry> entries{ { 1, 16 }, { 2, 32 } };
			const auto path = addrlib_test::test_file(".other.bin");
			fixtures::write_file(path, fixtures::address_library(addrlib_test::header_for(version, 2), entries));
			IDDatabase store;
			store.load_file(path.native(), version, kStore);
			EXPECT_EQ(addrlib_test::copy_of(store.table()), addrlib_test::to_entries(entries));

			fixtures::write_file(path, fixtures::address_library(addrlib_test::header_for(other_version, 2), entries));
			IDDatabase other;
			other.load_file(path.native(), other_version, Platform::steam);
			EXPECT_EQ(addrlib_test::copy_of(other.table()), addrlib_test::to_entries(entries));
			EXPECT_EQ(addrlib_test::copy_of(steam.table()), kWorkedExampleSorted);
		}

		TEST_F(AddressLibraryLoad, ARealisticFileLoadsSorted)
		{
			const Version version(9, 1, 0, 5);
			const auto entries = fixtures::realistic_entries(100'000, 21);
			const auto path = addrlib_test::write_test_file(fixtures::address_library(addrlib_test::header_for(version, 100'000), entries));
			IDDatabase database;
			database.load_file(path.native(), version, kStore);
			EXPECT_EQ(addrlib_test::copy_of(database.table()), addrlib_test::to_entries(fixtures::sorted_by_id(entries)));
		}

		TEST_F(AddressLibraryLoad, MissingIdsEndTheProcessNamingTheId)
		{
			const Version version(9, 1, 0, 6);
			const auto path = addrlib_test::write_test_file(addrlib_test::worked_example_file(version));
			// 102 lies in a gap between held IDs, 99 before the first and 107 after the last: the
			// three ways a search in a sorted table can miss.
			for (const std::uint64_t id : { 102u, 99u, 107u }) {
				EXPECT_EXIT(
					{
						fixtures::LogToStderr();
						IDDatabase database;
						database.load_file(path.native(), version, kStore);
						(void)database.id2offset(id);
					},
					ExitedWithCode(1), ReportsFatally(addrlib_test::missing_id_message(id)));
			}
		}

		TEST_F(AddressLibraryLoad, AnEmptyTableFindsNoId)
		{
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					const IDDatabase database;
					(void)database.id2offset(100);
				},
				ExitedWithCode(1), ReportsFatally(addrlib_test::missing_id_message(100)));
		}

		// One bad file and the report it must end in. The expected message is written with marks,
		// since the path is known only when the test has written the file.
		struct FailureCase
		{
			const char* name;
			std::string file;
			// The version handed to load_file as the running game's. It is kept apart from the one
			// in the file's header, and in other_game_version the two disagree.
			Version game_version;
			std::string message;  // "{path}" stands for the file's path, "{name}" for its name
		};

		// The fixed text first; for a format that some address library could
		// have, which one to get; for one that none has, that the file is damaged.
		std::string unsupported_format(std::uint32_t format, std::string_view version, bool plausible)
		{
			const auto fixed = fmt::format("Unsupported address library format: {}\nCompiled IDDatabase version: 2\n"
				"This means this script extender plugin is incompatible with the address library available for this "
				"version of the game, and thus does not support it.\n", format);
			if (plausible) {
				// Doubled braces leave a single {name} in the result, a mark that the test
				// replaces later; fixed is joined on outside fmt::format and so is not parsed a
				// second time.
				return fixed + fmt::format("Get the address library in format 2 for game version {} (Microsoft Store build) "
					"in place of {{name}}.", version);
			}
			return fixed + fmt::format("{{path}}: no address library has format {}.\n", format) +
				addrlib_test::download_again(version, "Microsoft Store");
		}

		std::string locate(std::string_view version, std::string_view size_line)
		{
			return addrlib_test::locate_message("{path}", version, "Microsoft Store", size_line);
		}

		std::string damaged_entry(std::string_view first_line, std::string_view version, std::string_view entry_line)
		{
			return std::string(first_line) + "\n{path}: " + std::string(entry_line) + "\n" +
				addrlib_test::download_again(version, "Microsoft Store");
		}

		// 64 bytes of noise: five entries decode, the sixth has ID code 15.
		const std::string kNoise{
			"\xA6\xAB\xF6\x8C\x72\x49\xED\x51\x37\x84\xF5\xDF\x5E\x14\x6B\xCE"
			"\xD8\x20\x09\x43\xB6\xB0\xE0\x41\x87\xD6\x15\xB5\x75\x9C\x5B\x3F"
			"\x1E\xAC\x34\xC2\x33\xC2\xE7\xAA\xD3\xD2\x40\x00\xA5\xF8\x0A\x2F"
			"\xB7\x24\x4D\x94\x1A\x81\x48\xC7\x39\xAA\x2D\xAB\xFD\x8C\x9F\x38",
			64
		};

		// 30 entries of 17 bytes after a header of 39: 549 bytes.
		std::string full_file(Version version)
		{
			std::vector<fixtures::AddressEntry> entries;
			for (std::uint64_t id = 1; id <= 30; ++id) {
				entries.push_back({ id, id * 8 });
			}
			// The full encoding spends 17 bytes on every entry whatever its value, so the entry
			// that a cut at a given byte falls into can be computed.
			return fixtures::address_library(addrlib_test::header_for(version, 30), entries, fixtures::Encoding::full);
		}

		// The numbers in the messages follow from the layout. A header takes 32 bytes plus its
		// name: 39 with the name header_for gives, 41 with the nine letters of Starfield. Noise
		// read as a header yields format 0x8CF6ABA6, its first four bytes taken with the lowest
		// first.
		std::vector<FailureCase> failure_cases()
		{
			using addrlib_test::header_for;
			using fixtures::encode_header;
			// The four entries of the worked example in 26 bytes; after a header of 39 bytes that
			// makes a file of 65.
			const std::string example = addrlib_test::kWorkedExampleEntries;
			// Only the pointer size is changed. The first entry takes 17 bytes and is not scaled,
			// so the failure comes at entry 2, at byte 39 + 17 = 56.
			auto scaled_zero = header_for(Version(9, 2, 0, 7), 4);
			scaled_zero.pointer_size = 0;
			// Two thirds of 549 bytes are 366. Without the header 327 are left, which is 19
			// entries of 17 bytes (323) and 4 bytes of entry 20.
			const auto cut = full_file(Version(9, 2, 0, 9));
			// 30 promised entries cannot fit in 26 bytes, as an entry takes at least one, so that
			// file fails on its count alone. 5 promised entries could fit, so the shortage shows
			// only when the bytes run out after the four that are there. In unhandled_type the
			// byte 0x11 is a whole entry, which puts the bad type byte 0x08 at 40; in noise five
			// entries take 31 bytes, which puts 0x3F at 39 + 31 = 70.
			return {
				{ "format_1", encode_header({ .format = 1 }, 0), Version(9, 2, 0, 1), unsupported_format(1, "9.2.0.1", true) },
				{ "format_5", encode_header({ .format = 5 }, 0), Version(9, 2, 0, 1), unsupported_format(5, "9.2.0.1", true) },
				{ "format_255", encode_header({ .format = 255 }, 0), Version(9, 2, 0, 1), unsupported_format(255, "9.2.0.1", true) },
				{ "format_256", encode_header({ .format = 256 }, 0), Version(9, 2, 0, 1), unsupported_format(256, "9.2.0.1", false) },
				{ "noise_from_the_first_byte", kNoise, Version(9, 2, 0, 1), unsupported_format(0x8CF6ABA6, "9.2.0.1", false) },
				{ "other_game_version", addrlib_test::worked_example_file(Version(1, 2, 3, 5)), Version(1, 2, 3, 4),
					"Address library version mismatch.\nRead-in: 1.2.3.5\nThe game is 1.2.3.4; {name} holds the addresses of 1.2.3.5.\n"
					"Get the address library for game version 1.2.3.4 (Microsoft Store build) in its place." },
				{ "zero_bytes", "", Version(9, 2, 0, 10),
					locate("9.2.0.10", "The file holds 0 bytes, too few for an address library's header (32 bytes or more).") },
				{ "three_bytes", std::string("\x02\x00\x00", 3), Version(9, 2, 0, 2),
					locate("9.2.0.2", "The file holds 3 bytes, too few for an address library's header (32 bytes or more).") },
				{ "ten_bytes", full_file(Version(9, 2, 0, 11)).substr(0, 10), Version(9, 2, 0, 11),
					locate("9.2.0.11", "The file holds 10 bytes, too few for an address library's header (32 bytes or more).") },
				{ "header_ends_in_its_name", encode_header({ .name = "Starfield" }, 0).substr(0, 27), Version(9, 2, 0, 3),
					locate("9.2.0.3", "The file holds 27 bytes, too few for its header of 41 bytes.") },
				{ "more_entries_than_bytes", encode_header(header_for(Version(9, 2, 0, 4), 30), 0) + example, Version(9, 2, 0, 4),
					locate("9.2.0.4", "The file holds 65 bytes: a header of 39 bytes that promises 30 entries, and 26 bytes "
						"after it, fewer than one for each entry.") },
				{ "entries_end_early", encode_header(header_for(Version(9, 2, 0, 5), 5), 0) + example, Version(9, 2, 0, 5),
					locate("9.2.0.5", "The file holds 65 bytes: a header of 39 bytes that promises 5 entries, and 26 bytes "
						"after it that end inside entry 5.") },
				{ "cut_to_two_thirds", cut.substr(0, cut.size() * 2 / 3), Version(9, 2, 0, 9),
					locate("9.2.0.9", "The file holds 366 bytes: a header of 39 bytes that promises 30 entries, and 327 bytes "
						"after it that end inside entry 20.") },
				{ "entry_count_beyond_any_file", encode_header(header_for(Version(9, 2, 0, 6), 0xFFFFFFFF), 0), Version(9, 2, 0, 6),
					locate("9.2.0.6", "The file holds 39 bytes: a header of 39 bytes that promises 4294967295 entries, and 0 bytes "
						"after it, fewer than one for each entry.") },
				{ "unhandled_type", encode_header(header_for(Version(9, 2, 0, 8), 2), 0) + "\x11\x08", Version(9, 2, 0, 8),
					damaged_entry("unhandled type", "9.2.0.8",
						"entry 2 of 2, at byte 40 (0x28), has the type byte 0x08, which no address library holds.") },
				{ "noise", encode_header(header_for(Version(9, 2, 0, 12), 40), 0) + kNoise, Version(9, 2, 0, 12),
					damaged_entry("unhandled type", "9.2.0.12",
						"entry 6 of 40, at byte 70 (0x46), has the type byte 0x3F, which no address library holds.") },
				{ "scaled_with_pointer_size_0", encode_header(scaled_zero, 0) + example, Version(9, 2, 0, 7),
					damaged_entry("Invalid address library: scaled offsets with a pointer size of 0", "9.2.0.7",
						"entry 2 of 4, at byte 56 (0x38), is scaled by the header's pointer size, which is 0.") },
			};
		}

		void PrintTo(const FailureCase& value, std::ostream* out)
		{
			*out << value.name;
		}

		class AddressLibraryLoadFailure : public ::testing::TestWithParam<FailureCase>
		{};

		TEST_P(AddressLibraryLoadFailure, EndsTheProcessWithItsMessage)
		{
			const auto& failure = GetParam();
			const auto path = addrlib_test::write_test_file(failure.file);
			auto message = failure.message;
			// Both marks are six characters long, which is the 6 in replace; a mark of another
			// length would need its own count. A mark may occur more than once, so the search is
			// repeated until none is left.
			for (const auto& [mark, value] : { std::pair{ "{path}", path.string() }, std::pair{ "{name}", path.filename().string() } }) {
				for (auto at = message.find(mark); at != std::string::npos; at = message.find(mark)) {
					message.replace(at, 6, value);
				}
			}
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					IDDatabase database;
					database.load_file(path.native(), failure.game_version, kStore);
				},
				ExitedWithCode(1), ReportsFatally(message));
			std::printf("%s\n", message.c_str());
		}

		INSTANTIATE_TEST_SUITE_P(Files, AddressLibraryLoadFailure, ::testing::ValuesIn(failure_cases()),
			[](const auto& info) { return std::string(info.param.name); });

		TEST_F(AddressLibraryLoad, TheSteamBuildIsNamedInTheLocateMessage)
		{
			const auto path = addrlib_test::write_test_file(std::string_view("\x02\x00\x00", 3));
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					IDDatabase database;
					database.load_file(path.native(), Version(9, 3, 0, 1), Platform::steam);
				},
				ExitedWithCode(1),
				ReportsFatally(addrlib_test::locate_message(path.string(), "9.3.0.1", "Steam",
					"The file holds 3 bytes, too few for an address library's header (32 bytes or more).")));
		}

		TEST_F(AddressLibraryLoad, AFileThatDoesNotOpenIsReportedAsSuch)
		{
			// The test takes a path and writes nothing there, so opening fails before there are
			// any bytes to judge; the report must not be the one for a damaged file.
			const auto path = addrlib_test::test_file(".missing.bin");
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					IDDatabase database;
					database.load_file(path.native(), Version(9, 3, 0, 2), kStore);
				},
				ExitedWithCode(1), ReportsFatally(addrlib_test::open_failed_message(path.string())));
		}

		// Whether the lock of the table named `table` is free: asked from another
		// thread, since the lock's holder may take it again.
		bool lock_is_free(const std::wstring& table)
		{
			bool free = false;
			std::thread([&free, &table] {
				const HANDLE lock = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (table + L"-Lock").c_str());
				// No mutex under the name means that no module has the lock at all, which counts
				// as free.
				if (lock == nullptr) {
					free = true;
					return;
				}
				const DWORD result = ::WaitForSingleObject(lock, 0);
				// An abandoned mutex has passed to this thread just as a free one has, so both
				// results count as free and both need the release below.
				free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
				if (free) {
					::ReleaseMutex(lock);
				}
				::CloseHandle(lock);
			}).join();
			return free;
		}

		// The fatal report's box, which holds the game until the player closes it:
		// says whether the table's lock is free meanwhile and whether a table is
		// left under the name.
		std::wstring probed_table;

		// Stands in for MessageBoxW, with its signature. It runs in the death test's child, at the
		// moment the real box would be waiting for the player, and reports through stderr, which
		// is what EXPECT_EXIT matches.
		int WINAPI ProbeSharedTableAtTheBox(HWND, LPCWSTR, LPCWSTR, UINT)
		{
			std::fprintf(stderr, "at the box: lock %s, table %s\n", lock_is_free(probed_table) ? "free" : "held",
				mapping_exists(probed_table) ? "left" : "gone");
			std::fflush(stderr);
			return IDOK;
		}

		TEST_F(AddressLibraryLoad, AFailureWhileMakingTheSharedTableIsReportedWithTheLockFreeAndNoTableLeft)
		{
			using addrlib_test::header_for;
			using fixtures::encode_header;
			const Version unhandled(9, 3, 0, 30);
			const Version short_entries(9, 3, 0, 31);
			// One file breaks on a type byte and one by running out of bytes. Both have headers
			// that pass, so each failure comes in the middle of decoding, after the shared table
			// was begun.
			const std::pair<Version, std::string> files[] = {
				{ unhandled, encode_header(header_for(unhandled, 2), 0) + "\x11\x08" },
				{ short_entries, encode_header(header_for(short_entries, 5), 0) + addrlib_test::kWorkedExampleEntries },
			};
			for (const auto& [version, bytes] : files) {
				const auto path = addrlib_test::write_test_file(bytes);
				// The patch replaces the MessageBoxW entry in the program's own import table and
				// must be in place before load_file. Only the probe's line is matched here; the
				// wording of the reports is covered by the failure cases above.
				EXPECT_EXIT(
					{
						fixtures::LogToStderr();
						probed_table = wide_mapping_name(version);
						const fixtures::ImportPatch box(::GetModuleHandleW(nullptr), "user32.dll", "MessageBoxW",
							reinterpret_cast<const void*>(&ProbeSharedTableAtTheBox));
						IDDatabase database;
						database.load_file(path.native(), version, kStore);
					},
					ExitedWithCode(1), ::testing::HasSubstr("at the box: lock free, table gone\n"));
			}
		}

		// What a module can meet under the table's name that it does not use: a
		// mapping that cannot hold the table and the marker, one whose creator
		// never finished (no marker, or its count written and not its state), a
		// mapping or a lock that this process may not open.
		constexpr std::uint32_t kPreparedCount = 1000;
		// 255 entries and the marker fill one page exactly.
		constexpr std::uint32_t kOnePageCount = 255;
		// The case one_page_too_large counts on this: one page of table and marker plus 4096 bytes
		// gives the 8192 in its message. A change of the entry or marker size that breaks the sum
		// stops the build here.
		static_assert(database::shared_table_size(kOnePageCount) == 4096);

		struct PreparedMapping
		{
			const char* name;
			Version version;  // one of its own, so that parallel tests never share the name
			std::uint64_t size;  // 0: no mapping
			// Without a value the marker's bytes stay zero, as the system hands out a new mapping
			// zeroed.
			std::optional<database::table_marker> marker;
			bool denied;  // the mapping, or the lock when there is no mapping, admits nobody
			std::string reason;
			// Both the length of the fill and the marker's place follow from it, so a case with
			// another count shifts both.
			std::uint32_t count = kPreparedCount;  // the entries of the module's file
		};

		void PrintTo(const PreparedMapping& prepared, std::ostream* out)
		{
			*out << prepared.name;
		}

		// A security descriptor whose access list is empty: every open is refused.
		class NoAccess
		{
		public:
			// TRUE with an empty list means that no one is admitted; a descriptor with a null list
			// would admit everyone. The list and the descriptor must both be initialised before
			// they are linked.
			NoAccess()
			{
				::InitializeAcl(&acl_, sizeof(acl_), ACL_REVISION);
				::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
				::SetSecurityDescriptorDacl(&descriptor_, TRUE, &acl_, FALSE);
				// The attributes point to descriptor_ and that to acl_, so the object must stay
				// where it is and outlive the calls that use get().
				attributes_ = { sizeof(attributes_), &descriptor_, FALSE };
			}
			SECURITY_ATTRIBUTES* get() { return &attributes_; }

		private:
			ACL acl_{};
			SECURITY_DESCRIPTOR descriptor_{};
			SECURITY_ATTRIBUTES attributes_{};
		};

		class AddressLibraryPreparedMapping : public AddressLibraryLoad, public ::testing::WithParamInterface<PreparedMapping>
		{};

		TEST_P(AddressLibraryPreparedMapping, IsLeftAloneAndTheModuleDecodesItsOwnTable)
		{
			const auto& prepared = GetParam();
			const auto name = wide_mapping_name(prepared.version);
			NoAccess no_access;
			HANDLE lock = nullptr;
			if (prepared.size == 0) {
				// The lock is made beforehand with an empty access list, so the module's attempt
				// to take it under this name ends in system error 5, access denied. FALSE leaves
				// it unowned: the case tests a refusal and not a wait.
				lock = ::CreateMutexW(no_access.get(), FALSE, (name + L"-Lock").c_str());
				ASSERT_NE(lock, nullptr);
			}
			HANDLE mapping = nullptr;
			std::uint8_t* view = nullptr;
			std::uint64_t filled = 0;
			if (prepared.size != 0) {
				// The handle from creating the mapping carries its rights even when the access
				// list admits nobody; the list applies to later opens by name. So the test can
				// fill the denied mapping too.
				mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, prepared.denied ? no_access.get() : nullptr,
					PAGE_READWRITE, 0, static_cast<DWORD>(prepared.size), name.c_str());
				ASSERT_NE(mapping, nullptr);
				view = static_cast<std::uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
				ASSERT_NE(view, nullptr);
				// The fill stops where this count's table ends, so the marker's place stays zero
				// unless the case sets it. too_small holds fewer bytes than the table of 1000
				// entries, and there the mapping's size is the limit.
				filled = std::min(prepared.size, database::table_size(prepared.count));
				std::memset(view, 0xAB, filled);
				if (prepared.marker) {
					// The marker is written where a module with this count will look for it,
					// directly after the table. Cases with a marker need a mapping that reaches
					// past that place.
					std::memcpy(view + database::table_size(prepared.count), &*prepared.marker, sizeof(*prepared.marker));
				}
			}
			const auto entries = fixtures::realistic_entries(prepared.count, 3);
			const auto file = fixtures::address_library(addrlib_test::header_for(prepared.version, prepared.count), entries);

			IDDatabase database;
			database.load_file(addrlib_test::write_test_file(file).native(), prepared.version, kStore);

			EXPECT_EQ(addrlib_test::copy_of(database.table()), addrlib_test::to_entries(fixtures::sorted_by_id(entries)));
			// An untouched pattern shows that the module wrote nothing over the foreign table.
			// Without a mapping the range runs from null to null, is empty and passes.
			EXPECT_TRUE(std::all_of(view, view + filled, [](std::uint8_t byte) { return byte == 0xAB; }));
			const auto table = database::shared_table_name(prepared.version, kStore);
			EXPECT_EQ(database.own_table_warning(),
				"Shared address library table " + table + " " + prepared.reason + "; this plug-in decodes a table of its own");
			EXPECT_EQ(database.table_origin(), "Address library: made a table of its own (" + std::to_string(prepared.count) +
				" entries), as the shared table " + table + " " + prepared.reason);
			if (view != nullptr) {
				::UnmapViewOfFile(view);
			}
			for (const HANDLE handle : { mapping, lock }) {
				if (handle != nullptr) {
					::CloseHandle(handle);
				}
			}
		}

		// The two oversized cases carry a marker that looks complete, so only the mapping's size
		// can give them away; in no_marker and count_without_state the size fits and the marker
		// decides.
		INSTANTIATE_TEST_SUITE_P(Leftovers, AddressLibraryPreparedMapping,
			::testing::Values(
				PreparedMapping{ "too_small", Version(9, 3, 0, 10), 4096, std::nullopt, false,
					"was made for another entry count (its mapping holds 4096 bytes)" },
				// Made for twice the entries, with what reads as a completion mark where this count puts it.
				PreparedMapping{ "too_large", Version(9, 3, 0, 15), database::shared_table_size(2 * kPreparedCount),
					database::table_marker{ database::kTableComplete, kPreparedCount }, false,
					"was made for another entry count (its mapping holds 32768 bytes)" },
				// A whole page more than the table of its count spans, marked where that count puts the mark.
				PreparedMapping{ "one_page_too_large", Version(9, 3, 0, 16), database::shared_table_size(kOnePageCount) + 4096,
					database::table_marker{ database::kTableComplete, kOnePageCount }, false,
					"was made for another entry count (its mapping holds 8192 bytes)", kOnePageCount },
				PreparedMapping{ "no_marker", Version(9, 3, 0, 11), database::shared_table_size(kPreparedCount),
					std::nullopt, false, "was found without this loader's completion mark" },
				PreparedMapping{ "count_without_state", Version(9, 3, 0, 12), database::shared_table_size(kPreparedCount),
					database::table_marker{ 0, kPreparedCount }, false, "was found without this loader's completion mark" },
				PreparedMapping{ "mapping_denied", Version(9, 3, 0, 13), database::shared_table_size(kPreparedCount),
					std::nullopt, true, "could not be opened or made (system error 5)" },
				PreparedMapping{ "lock_denied", Version(9, 3, 0, 14), 0, std::nullopt, true,
					"could not be locked (system error 5)" }),
			[](const auto& info) { return std::string(info.param.name); });

		TEST_F(AddressLibraryLoad, TheCreatorMarksItsTableCompleteAfterTheTable)
		{
			const Version version(9, 3, 0, 20);
			IDDatabase database;
			database.load_file(addrlib_test::write_test_file(addrlib_test::worked_example_file(version)).native(), version, kStore);
			EXPECT_TRUE(database.own_table_warning().empty());

			// A second view opened by name reads what another module would see. database must
			// still be alive here, or the name would be gone.
			database::shared_map_t mapping;
			ASSERT_TRUE(mapping.open_named(wide_mapping_name(version)) == database::shared_map_t::open_result::mapped);
			database::table_marker marker;
			std::memcpy(&marker, static_cast<const std::byte*>(mapping.data()) + database::table_size(4), sizeof(marker));
			EXPECT_EQ(marker.state, database::kTableComplete);
			EXPECT_EQ(marker.count, 4u);
		}

		// The module's lock wait, cut short: it is as long as set, and what the
		// module does after it is decode a table of its own under no name.
		std::vector<DWORD> lock_waits;

		// Takes the place of WaitForSingleObject. It returns at once, so the test does not last
		// five seconds, and leaves the requested time in lock_waits.
		DWORD WINAPI TimeOutTheWait(HANDLE, DWORD milliseconds)
		{
			lock_waits.push_back(milliseconds);
			return WAIT_TIMEOUT;
		}

		TEST_F(AddressLibraryLoad, ALockHeldForFiveSecondsLeavesTheModuleATableOfItsOwn)
		{
			const Version version(9, 3, 0, 40);
			const auto path = addrlib_test::write_test_file(addrlib_test::worked_example_file(version));
			lock_waits.clear();
			IDDatabase database;
			{
				const fixtures::ImportPatch wait(::GetModuleHandleW(nullptr), "kernel32.dll", "WaitForSingleObject",
					reinterpret_cast<const void*>(&TimeOutTheWait));
				database.load_file(path.native(), version, kStore);
			}
			// A single entry of 5000 ms shows that the module asked once for the full time and did
			// not try again.
			EXPECT_EQ(lock_waits, std::vector<DWORD>{ 5000 });
			EXPECT_EQ(addrlib_test::copy_of(database.table()), kWorkedExampleSorted);
			EXPECT_FALSE(mapping_exists(wide_mapping_name(version)));
			EXPECT_EQ(database.own_table_warning(), "Shared address library table " +
				database::shared_table_name(version, kStore) +
				" was still locked by another module after 5 seconds; this plug-in decodes a table of its own");
		}

		// Whether the table's lock was free each time the module made a mapping of no name: its own table's.
		std::vector<bool> lock_free_at_own_table;
		// The function's address, taken from kernel32 itself. A call by name inside the probe
		// would go through the patched import and end up in the probe again, without end.
		const auto system_create_mapping = reinterpret_cast<decltype(&::CreateFileMappingW)>(
			reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CreateFileMappingW")));

		HANDLE WINAPI ProbeOwnTableMapping(
			HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD high, DWORD low, LPCWSTR name)
		{
			if (name == nullptr) {
				lock_free_at_own_table.push_back(lock_is_free(probed_table));
			}
			return system_create_mapping(file, security, protection, high, low, name);
		}

		// A module that finds an unfinished table under the name decodes its own
		// without holding back the modules that wait for the lock.
		TEST_F(AddressLibraryLoad, ATableOfTheModulesOwnIsDecodedWithTheLockFree)
		{
			const Version version(9, 3, 0, 41);
			probed_table = wide_mapping_name(version);
			// A new mapping is zeroed, so it has the right size for 4 entries but no marker: the
			// state left by a creator that never finished.
			const HANDLE unfinished = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
				static_cast<DWORD>(database::shared_table_size(4)), probed_table.c_str());
			ASSERT_NE(unfinished, nullptr);
			const auto path = addrlib_test::write_test_file(addrlib_test::worked_example_file(version));
			lock_free_at_own_table.clear();
			IDDatabase database;
			{
				const fixtures::ImportPatch probe(::GetModuleHandleW(nullptr), "kernel32.dll", "CreateFileMappingW",
					reinterpret_cast<const void*>(&ProbeOwnTableMapping));
				database.load_file(path.native(), version, kStore);
			}
			::CloseHandle(unfinished);
			// One element means one mapping without a name, and true means that the lock had been
			// let go before it was made.
			EXPECT_EQ(lock_free_at_own_table, std::vector<bool>{ true });
			EXPECT_EQ(addrlib_test::copy_of(database.table()), kWorkedExampleSorted);
		}

		// An event that closes with its scope.
		class Event
		{
		public:
			// Manual reset and not signalled at first: once set it stays set, so a wait that
			// begins after the signal still returns at once.
			Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
			Event(const Event&) = delete;
			Event& operator=(const Event&) = delete;
			~Event() { ::CloseHandle(handle_); }
			[[nodiscard]] HANDLE get() const noexcept { return handle_; }

		private:
			HANDLE handle_;
		};

		// What a test waits for from its other thread: long enough that only a
		// stall reaches it.
		constexpr DWORD kStallBound = 60'000;
		// Taken from kernel32 directly, as the tests wait and release while the imports of the
		// same functions are patched; through the import, their own calls would land in the
		// replacements too.
		const auto system_wait = reinterpret_cast<decltype(&::WaitForSingleObject)>(
			reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "WaitForSingleObject")));
		const auto system_release_mutex = reinterpret_cast<decltype(&::ReleaseMutex)>(
			reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "ReleaseMutex")));

		// Another module that holds the table's lock from its construction on,
		// until the test lets it go.
		class LockHolder
		{
		public:
			// A mutex belongs to the thread that took it and only that thread can release it, so
			// one thread does the taking, the waiting and the release.
			explicit LockHolder(const std::wstring& table) :
				thread_([this, lock_name = table + L"-Lock"] {
					const HANDLE lock = ::CreateMutexW(nullptr, FALSE, lock_name.c_str());
					system_wait(lock, INFINITE);
					::SetEvent(held_.get());
					system_wait(let_go_.get(), kStallBound);
					system_release_mutex(lock);
					::CloseHandle(lock);
				})
			{
				// Waits until the thread has the lock, so that the code after the construction
				// meets it held; kStallBound limits the wait.
				system_wait(held_.get(), kStallBound);
			}
			LockHolder(const LockHolder&) = delete;
			LockHolder& operator=(const LockHolder&) = delete;
			~LockHolder()
			{
				::SetEvent(let_go_.get());
				// The signal goes first; a join before it would last until the thread's own 60
				// second bound.
				thread_.join();
			}

		private:
			// Declared before thread_ because the thread uses both events from its start: members
			// are made in this order and destroyed in reverse.
			Event held_;
			Event let_go_;
			std::thread thread_;
		};

		// A finished table needs no lock: another module may hold the lock for all
		// of its wait, and a module that finds the table marked attaches at once.
		TEST_F(AddressLibraryLoad, AFinishedTableIsAttachedAtOnceWhileAnotherModuleHoldsTheLock)
		{
			const Version version(9, 3, 0, 42);
			const auto path = addrlib_test::write_test_file(addrlib_test::worked_example_file(version));
			IDDatabase first;
			first.load_file(path.native(), version, kStore);

			IDDatabase second;
			std::chrono::steady_clock::duration took{};
			{
				// Made before the clock starts, so taking the lock is not measured, and let go
				// after took is read.
				const LockHolder holder(wide_mapping_name(version));
				const auto started = std::chrono::steady_clock::now();
				second.load_file(path.native(), version, kStore);
				took = std::chrono::steady_clock::now() - started;
			}
			EXPECT_EQ(second.table_origin(), "Address library: attached to the shared table " +
				database::shared_table_name(version, kStore) + " (4 entries)");
			// A fifth of the 5000 ms is 1000 ms: far below what a wait for the held lock would
			// take, with room for a slow machine.
			EXPECT_LT(took, database::kTableLockWait / 5)
				<< "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms of the lock's "
				<< database::kTableLockWait.count() << " ms";
		}

		// A module that made the shared table and fails before it is finished,
		// while another waits for the lock. The failing one is held just after it
		// lets go of the lock until the waiting one has its table: whatever the
		// failing one still has open then, the waiting one finds.
		DWORD failing_creator = 0;
		// The replaced functions have fixed signatures and cannot be handed anything by the test,
		// so it leaves the thread IDs and event handles in these variables. They must be set
		// before the patches are in place.
		DWORD waiting_module = 0;
		HANDLE at_the_lock = nullptr;
		HANDLE waiter_has_its_table = nullptr;

		DWORD WINAPI SayTheWaiterWaits(HANDLE handle, DWORD milliseconds)
		{
			// Only the waiter's thread signals, and it does so before it blocks: the creator keeps
			// the lock until this signal, so one sent after the wait would come too late.
			if (::GetCurrentThreadId() == waiting_module) {
				::SetEvent(at_the_lock);
			}
			return system_wait(handle, milliseconds);
		}

		BOOL WINAPI HoldTheCreatorAfterItsRelease(HANDLE mutex)
		{
			const BOOL released = system_release_mutex(mutex);
			if (::GetCurrentThreadId() == failing_creator) {
				// The creator now stands between its release and whatever cleaning up follows. If
				// its mapping were still open at this point, the waiter would find an unfinished
				// table and make one of its own.
				system_wait(waiter_has_its_table, kStallBound);
			}
			return released;
		}

		TEST_F(AddressLibraryLoad, ACreatorThatFailsLeavesTheWaitingModuleToMakeTheTable)
		{
			const Version version(9, 3, 0, 43);
			const auto name = wide_mapping_name(version);
			const auto path = addrlib_test::write_test_file(addrlib_test::worked_example_file(version));
			const Event made;
			const Event waiting;
			const Event has_table;
			at_the_lock = waiting.get();
			waiter_has_its_table = has_table.get();
			waiting_module = ::GetCurrentThreadId();
			bool creator_made = false;
			std::thread creator([&] {
				// Set before made is signalled, and the test patches ReleaseMutex only after that
				// signal, so the replaced function reads the finished value.
				failing_creator = ::GetCurrentThreadId();
				// map is declared first and so outlives table, which is destroyed first when the
				// thread's function returns.
				database::shared_map_t map;
				const database::shared_table table(map, name, 4);
				creator_made = table.origin().source == database::table_source::made;
				::SetEvent(made.get());
				// Keeps the lock until the other module has come to it; only then does the
				// function end and table go.
				system_wait(waiting.get(), kStallBound);
			});  // ends without publishing its table
			IDDatabase waiter;
			{
				// Without this the waiter could reach the lock first and make the table itself,
				// and the creator's failure would not be tested.
				system_wait(made.get(), kStallBound);
				const fixtures::ImportPatch wait(::GetModuleHandleW(nullptr), "kernel32.dll", "WaitForSingleObject",
					reinterpret_cast<const void*>(&SayTheWaiterWaits));
				const fixtures::ImportPatch release(::GetModuleHandleW(nullptr), "kernel32.dll", "ReleaseMutex",
					reinterpret_cast<const void*>(&HoldTheCreatorAfterItsRelease));
				// Runs into the held lock, signals, gets the lock when the creator's table ends,
				// and must then find no mapping under the name.
				waiter.load_file(path.native(), version, kStore);
				::SetEvent(has_table.get());
			}
			// Joined before the first assertion that can leave the test, since destroying a
			// joinable thread ends the program. The join also makes creator_made, written by the
			// other thread, ready to read.
			creator.join();
			ASSERT_TRUE(creator_made);
			EXPECT_EQ(waiter.table_origin(),
				"Address library: made the shared table " + database::shared_table_name(version, kStore) + " (4 entries)");
			EXPECT_EQ(waiter.own_table_warning(), "");
			EXPECT_EQ(addrlib_test::copy_of(waiter.table()), kWorkedExampleSorted);
		}

		// The name is built from digits only, so this report is reached only by asking for it.
		TEST(AddressLibraryReport, TheMappingNameFailure)
		{
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					database::report_failure(database::status::map_name_failed, {});
				},
				ExitedWithCode(1),
				ReportsFatally("Failed to generate memory map name.\nReport it on the plug-in's page, with your log."));
		}

		TEST(AddressLibraryReport, APathThatDoesNotConvertIsShownAsUnknown)
		{
			// No path, platform or size is given. The report then shows the placeholder for the
			// name, the Microsoft Store and 0 bytes, so the default of each of these details is
			// part of what is checked.
			EXPECT_EXIT(
				{
					fixtures::LogToStderr();
					database::report_failure(database::status::stream_failure, { .game_version = Version(1, 7, 23, 0) });
				},
				ExitedWithCode(1),
				ReportsFatally(addrlib_test::locate_message("<unknown filename>", "1.7.23.0", "Microsoft Store",
					"The file holds 0 bytes, too few for an address library's header (32 bytes or more).")));
		}
	}
}
