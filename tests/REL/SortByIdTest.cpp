#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "REL/AddressLibraryTestSupport.h"
#include "REL/Database.h"

namespace REL::database
{
	namespace
	{
		using addrlib_test::to_entries;

		struct SortCase
		{
			const char* name;
			std::vector<entry_t> table;
		};

		void PrintTo(const SortCase& value, std::ostream* out)
		{
			*out << value.name;
		}

		std::vector<entry_t> with_moved_runs(std::size_t count, std::size_t runs)
		{
			std::vector<entry_t> table;
			for (std::size_t i = 0; i < count; ++i) {
				table.push_back({ i * 2, i });
			}
			for (std::size_t run = 0; run < runs; ++run) {
				const std::size_t from = (run * 7919) % (count - 50);
				const std::size_t to = (run * 104729 + count / 3) % (count - 50);
				if (from < to) {
					std::rotate(table.begin() + from, table.begin() + from + 20, table.begin() + to + 20);
				} else {
					std::rotate(table.begin() + to, table.begin() + from, table.begin() + from + 20);
				}
			}
			return table;
		}

		std::vector<entry_t> ascending(std::size_t count)
		{
			return with_moved_runs(count, 0);
		}

		std::vector<entry_t> with_reversed(std::vector<entry_t> table, std::size_t first, std::size_t length)
		{
			std::reverse(table.begin() + first, table.begin() + first + length);
			return table;
		}

		// More entries than kSetAsideEntries, so that they are radix sorted through a buffer.
		constexpr std::size_t kBeyondTheRoom = kSetAsideEntries * 3;

		// Ids from `make_id(i)`, in an order chosen at random.
		template <class MakeId>
		std::vector<entry_t> shuffled_ids(std::size_t count, MakeId make_id)
		{
			std::vector<entry_t> table;
			for (std::size_t i = 0; i < count; ++i) {
				table.push_back({ make_id(i), i });
			}
			std::shuffle(table.begin(), table.end(), std::mt19937(3));
			return table;
		}

		// `table` with the entry at each of `places` moved to the next place in
		// the list, the last one's to the first: all of them out of place.
		std::vector<entry_t> moved_among(std::vector<entry_t> table, std::initializer_list<std::size_t> places)
		{
			const auto* const first = places.begin();
			for (const auto* place = first + 1; place != places.end(); ++place) {
				std::swap(table[*first], table[*place]);
			}
			return table;
		}

		constexpr std::uint64_t k32Bits = 0xFFFF'FFFF;

		// `table` with its offsets renumbered from `first` on, in the table's order.
		std::vector<entry_t> to_offsets_from(std::vector<entry_t> table, std::uint64_t first)
		{
			for (auto& entry : table) {
				entry.offset = first++;
			}
			return table;
		}

		std::vector<SortCase> sort_cases()
		{
			std::vector<entry_t> reversed;
			for (std::uint64_t i = 0; i < 5000; ++i) {
				reversed.push_back({ 5000 - i, i });
			}
			std::vector<entry_t> duplicates{ { 5, 1 }, { 3, 2 }, { 5, 3 }, { 3, 4 }, { 1, 5 }, { 5, 6 } };
			// One id many times, some of its copies far from the others.
			auto one_id_many_times = ascending(3000);
			for (std::size_t i = 0; i < one_id_many_times.size(); i += 7) {
				one_id_many_times[i].id = 3000;
			}
			std::vector<entry_t> long_runs;  // two ascending halves interleaved: no short part to move
			for (std::uint64_t i = 0; i < 100'000; ++i) {
				long_runs.push_back({ (i < 50'000) ? i * 2 : (i - 50'000) * 2 + 1, i });
			}
			std::vector<entry_t> big_moved_block;  // more moved entries than the merge buffer holds
			for (std::uint64_t i = 0; i < 100'000; ++i) {
				big_moved_block.push_back({ (i + 40'000) % 100'000, i });
			}
			// Taking out the shorter side at each descent leaves 20 21 22 3 4 ...: not sorted.
			std::vector<entry_t> misleading;
			for (const std::uint64_t id : { 20, 21, 22, 1, 2, 23, 24, 3, 4, 5, 6, 7, 8, 9 }) {
				misleading.push_back({ id, id });
			}
			const auto sorted = fixtures::sorted_by_id(fixtures::realistic_entries(kBeyondTheRoom, 13));
			return {
				{ "empty", {} },
				{ "one", { { 9, 9 } } },
				{ "two_in_order", { { 1, 2 }, { 3, 4 } } },
				{ "two_reversed", { { 3, 4 }, { 1, 2 } } },
				{ "worked_example_in_file_order", { { 100, 800 }, { 101, 808 }, { 106, 908 }, { 103, 900 } } },
				{ "big_moved_block", big_moved_block },
				{ "misleading_moved_parts", misleading },
				{ "sorted", ascending(10'000) },
				{ "one_moved_run", with_moved_runs(10'000, 1) },
				{ "few_moved_runs", with_moved_runs(50'000, 6) },
				{ "many_moved_runs", with_moved_runs(50'000, 40) },
				{ "realistic", to_entries(fixtures::realistic_entries(200'000, 11)) },
				{ "reversed_stretch_at_the_start", with_reversed(ascending(1000), 0, 16) },
				{ "reversed_stretch_in_the_middle", with_reversed(ascending(1000), 500, 16) },
				{ "reversed_stretch_at_the_end", with_reversed(ascending(1000), 984, 16) },
				{ "reversed_stretches", to_entries(fixtures::with_reversed_stretches(sorted, 5, 300, 2)) },
				{ "displaced_across_the_table", to_entries(fixtures::displaced(sorted, 3000, 4)) },
				{ "displaced_beyond_the_room", to_entries(fixtures::displaced(sorted, kBeyondTheRoom / 2, 5)) },
				{ "shuffled", to_entries(fixtures::shuffled(fixtures::realistic_entries(20'000, 5), 5)) },
				{ "shuffled_beyond_the_room", to_entries(fixtures::shuffled(sorted, 6)) },
				{ "shuffled_ids_of_all_64_bits", shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return i * 0x9E3779B97F4A7C15; }) },
				{ "shuffled_ids_apart_in_high_bits_only", shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return (i << 40) | 0xABCD; }) },
				// Most ids under one top digit: that part alone is larger than the room.
				{ "shuffled_ids_crowded_under_one_digit",
					shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return i % 8 == 0 ? (std::uint64_t{ 1 } << 50) + i : i; }) },
				// The same within 8-byte keys: that part alone is larger than the scratch.
				{ "shuffled_ids_within_32_bits_crowded_under_one_digit",
					shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return i % 8 == 0 ? k32Bits - i : i; }) },
				{ "shuffled_few_distinct_ids", shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return i % 3 * 1000; }) },
				{ "reversed", reversed },
				{ "duplicate_ids", duplicates },
				{ "one_id_many_times", one_id_many_times },
				{ "long_interleaved_runs", long_runs },
				{ "top_ids", { { ~std::uint64_t{ 0 }, 1 }, { 0, 2 }, { std::uint64_t{ 1 } << 63, 3 } } },
				// Out of place at either end and in the middle: the greatest entry first, the least last.
				{ "displaced_at_the_start", moved_among(ascending(1000), { 0, 1, 2, 500, 999 }) },
				{ "displaced_in_the_middle", moved_among(ascending(1000), { 499, 500, 501, 0, 999 }) },
				{ "displaced_at_the_end", moved_among(ascending(1000), { 997, 998, 999, 0, 500 }) },
				{ "greatest_first_least_last", moved_among(ascending(1000), { 0, 999 }) },
				// Beyond 4,096 entries a stretch of the shape holds more than one entry.
				{ "one_descent_at_a_stretch_start", moved_among(ascending(10'000), { 4095, 4096 }) },
				{ "one_descent_alone_in_the_last_stretch", moved_among(ascending(10'001), { 9999, 10'000 }) },
				{ "two_equal_ids", { { 5, 2 }, { 5, 1 } } },
				{ "two_reversed_ids_apart_by_32_bits", { { std::uint64_t{ 1 } << 32, 1 }, { 0, 2 } } },
				{ "two_reversed_offset_past_32_bits", { { 3, 1 }, { 1, std::uint64_t{ 1 } << 32 } } },
				// An id that comes again far from its first place.
				{ "one_id_at_both_ends", moved_among(ascending(1000), { 0, 999, 500 }) },
				{ "one_id_throughout", shuffled_ids(2000, [](std::size_t) { return std::uint64_t{ 7 }; }) },
				{ "one_id_throughout_offsets_past_32_bits",
					to_offsets_from(shuffled_ids(2000, [](std::size_t) { return std::uint64_t{ 7 }; }), std::uint64_t{ 1 } << 40) },
				// Ids and offsets that just fit 8-byte keys, high ids among them, and
				// ones just past: each full sort at its limit.
				{ "shuffled_ids_and_offsets_at_32_bits",
					to_offsets_from(shuffled_ids(kBeyondTheRoom, [](std::size_t i) {
						return (std::uint64_t{ 1 } << 60) + (i == 0 ? k32Bits : (i - 1) * 40'000);
					}), k32Bits - kBeyondTheRoom + 1) },
				{ "shuffled_ids_one_past_32_bits",
					shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return i == 0 ? k32Bits + 1 : (i - 1) * 40'000; }) },
				{ "shuffled_offsets_one_past_32_bits",
					to_offsets_from(shuffled_ids(kBeyondTheRoom, [](std::size_t i) { return i; }), k32Bits - kBeyondTheRoom + 2) },
				// Keys sorted in one to four digits, an odd number of entries.
				{ "shuffled_ids_within_8_bits", shuffled_ids(kBeyondTheRoom + 1, [](std::size_t i) { return i % 251; }) },
				{ "shuffled_ids_within_16_bits", shuffled_ids(kBeyondTheRoom + 1, [](std::size_t i) { return i * 7 % 65'521; }) },
				{ "shuffled_ids_within_24_bits", shuffled_ids(kBeyondTheRoom + 1, [](std::size_t i) { return i * 131; }) },
				{ "shuffled_ids_within_32_bits", shuffled_ids(kBeyondTheRoom + 1, [](std::size_t i) { return i * 40'000; }) },
			};
		}

		class AddressLibrarySort : public ::testing::TestWithParam<SortCase>
		{};

		// With the usual room, with room for every entry, with a room so small
		// that nearly every table goes to the full sort, and with none, so that
		// every table with a descent does.
		TEST_P(AddressLibrarySort, SortsByIdKeepingEveryEntry)
		{
			auto expected = GetParam().table;
			const auto by_id_then_offset = [](const entry_t& a, const entry_t& b) {
				return a.id != b.id ? a.id < b.id : a.offset < b.offset;
			};
			std::sort(expected.begin(), expected.end(), by_id_then_offset);

			for (const std::size_t room : { kSetAsideEntries, GetParam().table.size(), std::size_t{ 3 }, std::size_t{ 0 } }) {
				auto table = GetParam().table;
				sort_by_id(table, room);
				EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id < b.id; }))
					<< "room " << room;
				std::sort(table.begin(), table.end(), by_id_then_offset);  // equal ids may come in any order
				EXPECT_EQ(table, expected) << "room " << room;
			}
		}

		INSTANTIATE_TEST_SUITE_P(Tables, AddressLibrarySort, ::testing::ValuesIn(sort_cases()),
			[](const auto& info) { return std::string(info.param.name); });

		// The entry at `place` and the one after it swapped, in each of `places`.
		std::vector<entry_t> ascending_but_at(std::size_t count, std::initializer_list<std::size_t> places)
		{
			auto table = ascending(count);
			for (const std::size_t place : places) {
				std::swap(table[place], table[place + 1]);
			}
			return table;
		}

		// The pass skips, unread, the stretches of the shape that hold no
		// descent: from any entry on, the shape leads to the first entry in a
		// stretch that holds one (the entry itself when its own stretch does).
		TEST(AddressLibraryShape, LeadsToTheFirstStretchThatHoldsADescent)
		{
			const std::vector<SortCase> cases{
				{ "sorted", ascending(10'000) },
				{ "a_stretch_an_entry", ascending_but_at(4096, { 0, 2000, 4094 }) },
				{ "at_stretch_starts_and_ends", ascending_but_at(10'000, { 3, 4095, 8190 }) },
				{ "at_the_last_entry", ascending_but_at(10'000, { 9998 }) },
				{ "alone_in_a_last_stretch_cut_short", ascending_but_at(10'001, { 9999 }) },
				{ "in_one_stretch", ascending_but_at(200'000, { 128, 130, 132 }) },
				{ "far_apart", ascending_but_at(1'000'000, { 100, 999'990 }) },
			};
			for (const auto& [name, table] : cases) {
				const auto shape = shape_of(table);
				const std::size_t size = table.size();
				const std::size_t stretch = shape.stretch_entries();
				// The first stretch from each one on that holds a descent.
				const std::size_t stretches = (size + stretch - 1) / stretch;
				std::vector<std::size_t> descended_from(stretches + 1, stretches);
				for (std::size_t k = stretches; k-- > 0;) {
					bool descends = false;
					for (std::size_t i = std::max<std::size_t>(k * stretch, 1); i < std::min(size, (k + 1) * stretch); ++i) {
						descends = descends || table[i].id < table[i - 1].id;
					}
					descended_from[k] = descends ? k : descended_from[k + 1];
				}
				for (std::size_t i = 1; i < size; ++i) {
					const std::size_t k = descended_from[i / stretch];
					const std::size_t expected = k == stretches ? size : k == i / stretch ? i : k * stretch;
					ASSERT_EQ(shape.next_descended(i, size), expected) << name << ": from entry " << i;
				}
			}
		}

		// Entries added to a shape with no stretch ended count as one stretch:
		// it leads to every entry of a table that descends anywhere.
		TEST(AddressLibraryShape, LeadsToEveryEntryBeforeAStretchIsEnded)
		{
			for (const auto& table : { ascending(10'000), ascending_but_at(10'000, { 9998 }) }) {
				table_shape shape(table.size());
				std::uint64_t previous_id = 0;
				for (const auto& entry : table) {
					shape.add(entry, previous_id);
					previous_id = entry.id;
				}
				const bool descends = shape.descents > 0;
				for (const std::size_t i : { std::size_t{ 1 }, std::size_t{ 5000 }, std::size_t{ 9999 } }) {
					EXPECT_EQ(shape.next_descended(i, table.size()), descends ? i : table.size()) << "from entry " << i;
				}
			}
		}
	}
}
