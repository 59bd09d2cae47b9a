#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "REL/Database.h"
#include "REL/HeapCount.h"
#include "REL/SortCases.h"

// What the sort does for each shape of table, counted: the work is the
// table's alone, so each shape is held to what it should cost. (How long it
// takes is the benchmark's.)
namespace REL::database
{
	namespace
	{
		using sort_cases_test::ascending;
		using sort_cases_test::kBeyondTheRoom;
		using sort_cases_test::moved_among;
		using sort_cases_test::shuffled_ids;
		using sort_cases_test::to_entries;

		constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

		// The most a sort of the row's table may do: the counts of sort_cost,
		// and the heap bytes it may hold at once.
		struct limits
		{
			std::size_t read{ kAny };
			std::size_t moved{ kAny };
			std::size_t passed{ kAny };
			std::size_t distributed{ kAny };
			std::size_t allocated{ kAny };
		};

		struct CostCase
		{
			const char* name;
			std::vector<entry_t> table;
			limits most;
			std::size_t room{ kSetAsideEntries };
		};

		void PrintTo(const CostCase& value, std::ostream* out)
		{
			*out << value.name;
		}

		constexpr std::size_t kEntries = 100'000;

		const std::vector<fixtures::AddressEntry>& sorted_entries()
		{
			static const auto sorted = fixtures::sorted_by_id(fixtures::realistic_entries(kEntries, 17));
			return sorted;
		}

		// Each id `copies` times, ascending.
		std::vector<entry_t> ascending_with_copies(std::size_t count, std::size_t copies)
		{
			std::vector<entry_t> table;
			for (std::size_t i = 0; i < count; ++i) {
				table.push_back({ i / copies, i });
			}
			return table;
		}

		// One descent, then one id many times: the id of the last entry kept.
		std::vector<entry_t> one_id_many_times_after_a_descent()
		{
			std::vector<entry_t> table{ { 1, 0 }, { 0, 1 } };
			for (std::size_t i = 0; i < 5000; ++i) {
				table.push_back({ 1, i + 2 });
			}
			for (std::uint64_t id = 2; id < 1000; ++id) {
				table.push_back({ id, id });
			}
			return table;
		}

		// Neighbours swapped every `apart` entries, `swaps` times.
		std::vector<entry_t> neighbours_swapped(std::size_t count, std::size_t swaps, std::size_t apart)
		{
			auto table = ascending(count);
			for (std::size_t k = 0; k < swaps; ++k) {
				std::swap(table[k * apart + apart / 2], table[k * apart + apart / 2 + 1]);
			}
			return table;
		}

		// Ids within 32 bits, a quarter of them under the last top digit, fewer
		// than the room; the others spread under the digits before.
		std::vector<entry_t> crowded_under_the_last_top_digit()
		{
			return shuffled_ids(kBeyondTheRoom, [](std::size_t i) {
				constexpr std::uint64_t kLastTopDigit = std::uint64_t{ 0xFF } << 24;
				return i % 4 == 0 ? kLastTopDigit + i : i * 40'000;
			});
		}

		// Ids 2^20 apart, 35 bits wide: too wide for 8-byte keys. 300 neighbours
		// among them, within 29 bits, are each moved to a place of their own,
		// half of them far back and half far forward.
		std::vector<entry_t> neighbours_displaced_across_a_wide_table()
		{
			constexpr std::uint64_t kFirstMoved = 10'000;
			constexpr std::size_t kMoved = 300;
			std::vector<entry_t> table;
			for (std::uint64_t i = 0; i < 20'000; ++i) {
				if (i < kFirstMoved || i >= kFirstMoved + kMoved) {
					table.push_back({ i << 20, i });
				}
			}
			for (std::size_t k = 0; k < kMoved; ++k) {
				const std::size_t place = k < kMoved / 2 ? 100 + k * 60 : 11'000 + (k - kMoved / 2) * 50;
				const std::uint64_t i = kFirstMoved + k;
				table.insert(table.begin() + static_cast<std::ptrdiff_t>(place), entry_t{ i << 20, i });
			}
			return table;
		}

		std::vector<CostCase> cost_cases()
		{
			const auto& sorted = sorted_entries();
			constexpr std::size_t N = kEntries;
			constexpr std::size_t B = kBeyondTheRoom;
			constexpr std::size_t room_bytes = kSetAsideEntries * sizeof(entry_t);
			constexpr std::size_t full_sort_bytes = room_bytes + kSortCountTableBytes;
			constexpr limits nothing{ .read = 0, .moved = 0, .passed = 0, .distributed = 0, .allocated = 0 };
			// A table too disordered for the pass: the pass gives up after reading
			// each entry about once, and moving fewer than half; the full sort follows.
			const auto full_sort = [](std::size_t size, std::size_t passes, std::size_t distributed = 0) {
				return limits{ .read = 2 * size, .moved = size / 2, .passed = passes * size, .distributed = distributed,
					.allocated = full_sort_bytes };
			};
			const auto all_64_bits = [](std::size_t i) { return i * 0x9E3779B97F4A7C15; };
			return {
				// A table the decoder saw ascend is not read again.
				{ "sorted", to_entries(sorted), nothing },
				{ "sorted_with_equal_ids", ascending_with_copies(30'000, 3), nothing },
				// Disorder within reach is mended in place: the stretches of the
				// shape that hold it are read (32 entries each here), little else.
				{ "sixteen_descents", to_entries(fixtures::with_reversed_stretches(sorted, 16, 2)),
					{ .read = 16 * 50, .moved = 300, .passed = 0, .distributed = 0, .allocated = 0 } },
				{ "five_stretches_of_16_descending", to_entries(fixtures::with_reversed_stretches(sorted, 5, 16)),
					{ .read = 5 * 16 * 20, .moved = 5 * 16 * 17 / 2, .passed = 0, .distributed = 0, .allocated = 0 } },
				{ "a_stretch_of_17_descending", to_entries(fixtures::with_reversed_stretches(sorted, 1, 17)),
					{ .read = 17 * 20, .moved = 17 * 18 / 2, .passed = 0, .distributed = 0, .allocated = 0 } },
				// 2^18 entries: stretches of 64, the descent at the start of one.
				{ "one_descent_at_a_stretch_start_in_2_to_the_18", moved_among(ascending(std::size_t{ 1 } << 18), { 128'000, 128'001 }),
					{ .read = 64 + 16, .moved = 2, .passed = 0, .distributed = 0, .allocated = 0 } },
				{ "one_id_many_times_after_a_descent", one_id_many_times_after_a_descent(),
					{ .read = 10, .moved = 2, .passed = 0, .distributed = 0, .allocated = 0 } },
				// More descents than the room (100), none of which needs it.
				{ "neighbours_swapped_more_than_the_room", neighbours_swapped(20'000, 150, 100),
					{ .read = 150 * 20, .moved = 150 * 2, .passed = 0, .distributed = 0, .allocated = 0 }, 100 },
				// More out of place (1,500) than the room (1,000): the pass gives
				// up early, in the first fifth of the table.
				{ "displaced_more_than_the_room", to_entries(fixtures::displaced(sorted, 1500)),
					{ .read = N / 5, .moved = N / 5, .passed = 4 * N, .distributed = 0,
						.allocated = 1000 * sizeof(entry_t) + kSortCountTableBytes },
					1000 },
				// Taken out, sorted as keys, merged back: two moves of the table (the
				// pass closes up behind the entries it takes out, the merge opens
				// the gaps again) and a few of each entry.
				{ "1000_displaced", to_entries(fixtures::displaced(sorted, 1000)),
					{ .read = N, .moved = 2 * N + 4 * 1000, .passed = 5 * 1000, .distributed = 0, .allocated = room_bytes } },
				// The entries taken out are sorted with their own shape: within 29
				// bits, as keys (7 passes of them), though the table needs 35.
				{ "neighbours_displaced_across_a_wide_table", neighbours_displaced_across_a_wide_table(),
					{ .read = 20'000, .moved = 2 * 20'000, .passed = 7 * 300, .distributed = 0, .allocated = 20'000 * sizeof(entry_t) } },
				// The full sort as keys: packing, the split by the top digit, a pass
				// for each digit below it (one more for a single one, which is copied
				// out of the way first) and none for ids within the top digit, which
				// are only unpacked.
				{ "shuffled", to_entries(fixtures::shuffled(sorted, 3)), full_sort(N, 4) },
				{ "shuffled_ids_within_8_bits", shuffled_ids(B, [](std::size_t i) { return i % 251; }), full_sort(B, 3) },
				{ "shuffled_ids_within_16_bits", shuffled_ids(B, [](std::size_t i) { return i * 7 % 65'521; }), full_sort(B, 4) },
				{ "shuffled_ids_within_24_bits", shuffled_ids(B, [](std::size_t i) { return i * 131; }), full_sort(B, 4) },
				{ "shuffled_ids_within_32_bits", shuffled_ids(B, [](std::size_t i) { return i * 40'000; }), full_sort(B, 5) },
				// Ids that span 32 bits exactly, above 2^60, and offsets up to 2^32 - 1: still keys.
				{ "shuffled_ids_and_offsets_spanning_exactly_32_bits",
					sort_cases_test::to_offsets_from(shuffled_ids(B, [](std::size_t i) {
						return (std::uint64_t{ 1 } << 60) + (i == 0 ? sort_cases_test::k32Bits : (i - 1) * 40'000);
					}), sort_cases_test::k32Bits - B + 1),
					full_sort(B, 5) },
				// The part under the last top digit is the largest: the scratch is made its size.
				{ "crowded_under_the_last_top_digit", crowded_under_the_last_top_digit(), full_sort(B, 5) },
				// The 16-byte sort: one pass in place by the top digit, then the parts
				// through the buffer, a pass for each digit in which their ids differ.
				{ "shuffled_ids_apart_in_high_bits_only", shuffled_ids(B, [](std::size_t i) { return (i << 40) | 0xABCD; }),
					full_sort(B, 2, B) },
				// Seven digits below the top one, and a copy back out of the buffer.
				{ "shuffled_ids_of_all_64_bits", shuffled_ids(B, all_64_bits), full_sort(B, 8, B) },
				// Too many descents for the pass to be tried: the buffer is still the
				// room (1,000), and holds each part after the pass in place.
				{ "shuffled_ids_of_all_64_bits_with_a_room_of_1000", shuffled_ids(B, all_64_bits),
					{ .read = 0, .moved = 0, .passed = 8 * B, .distributed = B,
						.allocated = 1000 * sizeof(entry_t) + kSortCountTableBytes },
					1000 },
			};
		}

		class AddressLibrarySortCost : public ::testing::TestWithParam<CostCase>
		{};

		TEST_P(AddressLibrarySortCost, StaysWithinWhatItsShapeShouldCost)
		{
			const auto& [name, original, most, room] = GetParam();
			auto table = original;
			const auto shape = shape_of(table);
			sort_cost cost;
			const std::size_t held = heap_count::most_held_by([&] { sort_by_id(table, shape, room, &cost); });
			ASSERT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
			const auto counted = ::testing::Message() << "of " << table.size() << " entries: read " << cost.read << ", moved "
												  << cost.moved << ", passed " << cost.passed << ", distributed "
												  << cost.distributed << "; " << held << " bytes allocated";
			EXPECT_LE(cost.read, most.read) << counted;
			EXPECT_LE(cost.moved, most.moved) << counted;
			EXPECT_LE(cost.passed, most.passed) << counted;
			EXPECT_LE(cost.distributed, most.distributed) << counted;
			EXPECT_LE(held, most.allocated) << counted;
		}

		INSTANTIATE_TEST_SUITE_P(Shapes, AddressLibrarySortCost, ::testing::ValuesIn(cost_cases()),
			[](const auto& info) { return std::string(info.param.name); });
	}
}
