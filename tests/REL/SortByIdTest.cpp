#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "REL/Database.h"
#include "REL/SortCases.h"

namespace REL::database
{
	namespace
	{
		using sort_cases_test::ascending;
		using sort_cases_test::SortCase;
		using sort_cases_test::sort_cases;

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
