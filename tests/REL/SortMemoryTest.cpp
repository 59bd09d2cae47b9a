#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "REL/Database.h"
#include "REL/HeapCount.h"
#include "REL/SortCases.h"

namespace REL::database
{
	namespace
	{
		using sort_cases_test::SortCase;

		class AddressLibrarySortMemory : public ::testing::TestWithParam<SortCase>
		{};

		// Database.h promises at most `room` entries and the count table, beside
		// the table itself: with no room, with a little, with the load's own and
		// with room for every entry.
		TEST_P(AddressLibrarySortMemory, HoldsAtMostTheRoomAndTheCountTable)
		{
			const std::size_t size = GetParam().table.size();
			for (const std::size_t room : { std::size_t{ 0 }, std::size_t{ 3 }, kSetAsideEntries, size }) {
				auto table = GetParam().table;
				const auto shape = shape_of(table);
				const std::size_t held = heap_count::most_held_by([&] { sort_by_id(table, shape, room); });
				EXPECT_LE(held, room * sizeof(entry_t) + kSortCountTableBytes) << "room " << room;
			}
		}

		INSTANTIATE_TEST_SUITE_P(Tables, AddressLibrarySortMemory, ::testing::ValuesIn(sort_cases_test::sort_cases()),
			[](const auto& info) { return std::string(info.param.name); });
	}
}
