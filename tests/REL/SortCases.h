#pragma once

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <random>
#include <vector>

#include "REL/AddressLibraryTestSupport.h"
#include "REL/Database.h"

// The tables that the sort is tested on: what it must leave sorted, and what
// it may allocate doing so.
namespace REL::database::sort_cases_test
{
	using addrlib_test::to_entries;


	struct SortCase
	{
		const char* name;
		std::vector<entry_t> table;
	};

	inline void PrintTo(const SortCase& value, std::ostream* out)
	{
		*out << value.name;
	}

	inline std::vector<entry_t> with_moved_runs(std::size_t count, std::size_t runs)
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

	inline std::vector<entry_t> ascending(std::size_t count)
	{
		return with_moved_runs(count, 0);
	}

	inline std::vector<entry_t> with_reversed(std::vector<entry_t> table, std::size_t first, std::size_t length)
	{
		std::reverse(table.begin() + first, table.begin() + first + length);
		return table;
	}

	// More entries than kSetAsideEntries, so that they are radix sorted through a buffer.
	inline constexpr std::size_t kBeyondTheRoom = kSetAsideEntries * 3;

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
	inline std::vector<entry_t> moved_among(std::vector<entry_t> table, std::initializer_list<std::size_t> places)
	{
		const auto* const first = places.begin();
		for (const auto* place = first + 1; place != places.end(); ++place) {
			std::swap(table[*first], table[*place]);
		}
		return table;
	}

	inline constexpr std::uint64_t k32Bits = 0xFFFF'FFFF;

	// `table` with its offsets renumbered from `first` on, in the table's order.
	inline std::vector<entry_t> to_offsets_from(std::vector<entry_t> table, std::uint64_t first)
	{
		for (auto& entry : table) {
			entry.offset = first++;
		}
		return table;
	}

	inline std::vector<SortCase> sort_cases()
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
		// One entry more than the usual room, moved to the front: the kept
		// entries above the next one do not fit the room.
		auto block_beyond_the_room = ascending(kBeyondTheRoom);
		std::rotate(block_beyond_the_room.begin(), block_beyond_the_room.begin() + kBeyondTheRoom / 2,
			block_beyond_the_room.begin() + kBeyondTheRoom / 2 + kSetAsideEntries + 1);
		return {
			{ "empty", {} },
			{ "one", { { 9, 9 } } },
			{ "two_in_order", { { 1, 2 }, { 3, 4 } } },
			{ "two_reversed", { { 3, 4 }, { 1, 2 } } },
			{ "worked_example_in_file_order", { { 100, 800 }, { 101, 808 }, { 106, 908 }, { 103, 900 } } },
			{ "big_moved_block", big_moved_block },
			{ "block_of_one_more_than_the_room_moved_to_the_front", block_beyond_the_room },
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
}
