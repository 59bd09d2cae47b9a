#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "SFSE/TrampolineMath.h"

namespace
{
	using namespace SFSE::detail;

	constexpr std::uintptr_t kTop = std::numeric_limits<std::uintptr_t>::max();
	constexpr std::uintptr_t kGranule = 0x10000;

	struct WindowCase
	{
		std::uintptr_t address;
		std::uintptr_t granularity;
		SearchWindow expected;
	};

	void PrintTo(const WindowCase& c, std::ostream* out)
	{
		*out << std::hex << "address 0x" << c.address << " granularity 0x" << c.granularity;
	}

	class TrampolineSearchWindowTest : public testing::TestWithParam<WindowCase>
	{};

	TEST_P(TrampolineSearchWindowTest, SpansTwoGibibytesEitherWayWithinTheAddressSpace)
	{
		const auto& c = GetParam();
		const auto window = search_window(c.address, c.granularity);
		EXPECT_EQ(window.low, c.expected.low) << std::hex << c.address;
		EXPECT_EQ(window.high, c.expected.high) << std::hex << c.address;
	}

	INSTANTIATE_TEST_SUITE_P(Cases, TrampolineSearchWindowTest,
		testing::Values(
			WindowCase{ 0x140000000, kGranule, { 0xC0000000, 0x1C0000000 } },
			// Low end rounds up, high end rounds down: the window stays inside reach.
			WindowCase{ 0x140001234, kGranule, { 0xC0010000, 0x1C0000000 } },
			WindowCase{ 0x7FFFFFFF, kGranule, { 0, 0xFFFF0000 } },
			WindowCase{ 0x80000000, kGranule, { 0, 0x100000000 } },
			WindowCase{ 0, kGranule, { 0, 0x80000000 } },
			WindowCase{ 0xFFFFFFFF7FFFFFFE, kGranule, { 0xFFFFFFFF00000000, 0xFFFFFFFFFFFF0000 } },
			WindowCase{ 0xFFFFFFFF7FFFFFFF, kGranule, { 0xFFFFFFFF00000000, kTop } },
			WindowCase{ kTop, kGranule, { 0xFFFFFFFF80000000, kTop } },
			// A granularity of 0 aligns everything to 0, but never moves the clamped top.
			WindowCase{ 0x140000000, 0, { 0, 0 } },
			WindowCase{ kTop, 0, { 0, kTop } }));

	struct AlignCase
	{
		std::uintptr_t value;
		std::uintptr_t granularity;
		std::uintptr_t down;
		std::uintptr_t up;
	};

	void PrintTo(const AlignCase& c, std::ostream* out)
	{
		*out << std::hex << "value 0x" << c.value << " granularity 0x" << c.granularity;
	}

	class TrampolineAlignTest : public testing::TestWithParam<AlignCase>
	{};

	TEST_P(TrampolineAlignTest, RoundsToMultiplesOfTheGranularity)
	{
		const auto& c = GetParam();
		EXPECT_EQ(align_down(c.value, c.granularity), c.down) << std::hex << c.value;
		EXPECT_EQ(align_up(c.value, c.granularity), c.up) << std::hex << c.value;
	}

	INSTANTIATE_TEST_SUITE_P(Cases, TrampolineAlignTest,
		testing::Values(
			AlignCase{ 0x20000, kGranule, 0x20000, 0x20000 },
			AlignCase{ 0x20001, kGranule, 0x20000, 0x30000 },
			AlignCase{ 0x2FFFF, kGranule, 0x20000, 0x30000 },
			AlignCase{ 0, kGranule, 0, 0 },
			AlignCase{ 0x12345, 0, 0, 0 },
			AlignCase{ 0x12345, 0x1000, 0x12000, 0x13000 },
			// No multiple at or above the top of the address space.
			AlignCase{ kTop, kGranule, 0xFFFFFFFFFFFF0000, 0 }));

	struct FreeRegionCase
	{
		const char* name;
		std::uintptr_t base;
		std::uintptr_t end;
		std::size_t size;
		std::uintptr_t granularity;
		std::optional<std::uintptr_t> expected;
	};

	void PrintTo(const FreeRegionCase& c, std::ostream* out)
	{
		*out << c.name;
	}

	class TrampolineFreeRegionTest : public testing::TestWithParam<FreeRegionCase>
	{};

	TEST_P(TrampolineFreeRegionTest, BlockStartsAtFirstBoundaryWithRoomAboveIt)
	{
		const auto& c = GetParam();
		EXPECT_EQ(block_start_in_free_region(c.base, c.end, c.size, c.granularity), c.expected) << c.name;
	}

	INSTANTIATE_TEST_SUITE_P(Cases, TrampolineFreeRegionTest,
		testing::Values(
			FreeRegionCase{ "aligned base", 0x20000, 0x30000, 128, kGranule, 0x20000 },
			FreeRegionCase{ "unaligned base", 0x11000, 0x40000, 128, kGranule, 0x20000 },
			FreeRegionCase{ "exactly size above boundary", 0x11000, 0x20080, 128, kGranule, 0x20000 },
			FreeRegionCase{ "one byte short above boundary", 0x11000, 0x2007F, 128, kGranule, std::nullopt },
			// Room enough in the region as a whole, but not above its boundary.
			FreeRegionCase{ "large enough only below boundary", 0x11000, 0x30000, 0x18000, kGranule, std::nullopt },
			FreeRegionCase{ "boundary at region end", 0x11000, 0x20000, 128, kGranule, std::nullopt },
			FreeRegionCase{ "region at address 0", 0, 0x10000, 128, kGranule, std::nullopt },
			FreeRegionCase{ "granularity 0", 0x20000, 0x30000, 128, 0, std::nullopt },
			FreeRegionCase{ "boundary beyond the top", 0xFFFFFFFFFFFF1000, kTop, 128, kGranule, std::nullopt }));

	struct DisplacementCase
	{
		std::int64_t displacement;
		bool in_range;
	};

	void PrintTo(const DisplacementCase& c, std::ostream* out)
	{
		*out << c.displacement;
	}

	class TrampolineDisplacementRangeTest : public testing::TestWithParam<DisplacementCase>
	{};

	TEST_P(TrampolineDisplacementRangeTest, FitsSigned32Bits)
	{
		EXPECT_EQ(displacement_in_range(GetParam().displacement), GetParam().in_range) << GetParam().displacement;
	}

	INSTANTIATE_TEST_SUITE_P(Cases, TrampolineDisplacementRangeTest,
		testing::Values(
			DisplacementCase{ 0, true },
			DisplacementCase{ -2147483648LL, true },
			DisplacementCase{ 2147483647LL, true },
			DisplacementCase{ 2147483648LL, false },
			DisplacementCase{ -2147483649LL, false },
			DisplacementCase{ 0x100000000LL, false },
			DisplacementCase{ std::numeric_limits<std::int64_t>::min(), false },
			DisplacementCase{ std::numeric_limits<std::int64_t>::max(), false }));

	TEST(TrampolineBranchDisplacement, CountsFromTheByteAfterTheBranch)
	{
		EXPECT_EQ(branch_displacement(0x140001000, 0x140001005), 0);
		EXPECT_EQ(branch_displacement(0x140001000, 0x140002000), 0xFFB);
		EXPECT_EQ(branch_displacement(0x140002000, 0x140001000), -0x1005);
		EXPECT_EQ(branch_displacement(0x180000000, 0x100000005), -2147483648LL);
	}

	TEST(TrampolineBranchTarget, SignExtendsTheDisplacement)
	{
		EXPECT_EQ(branch_target(0x140001000, 0x1234), 0x140002239u);
		EXPECT_EQ(branch_target(0x140001000, -0x1234), 0x13FFFFDD1u);
		EXPECT_EQ(branch_target(0x180000000, std::numeric_limits<std::int32_t>::min()), 0x100000005u);
		EXPECT_EQ(branch_target(0x100000000, std::numeric_limits<std::int32_t>::max()), 0x180000004u);
	}

	TEST(TrampolineBranchBytes, OpcodeThenLittleEndianDisplacement)
	{
		EXPECT_EQ(make_branch(0xE8, 0x12345678), (BranchBytes{ 0xE8, 0x78, 0x56, 0x34, 0x12 }));
		EXPECT_EQ(make_branch(0xE9, -2), (BranchBytes{ 0xE9, 0xFE, 0xFF, 0xFF, 0xFF }));
		EXPECT_EQ(make_branch(0xE8, std::numeric_limits<std::int32_t>::min()), (BranchBytes{ 0xE8, 0x00, 0x00, 0x00, 0x80 }));
	}

	TEST(TrampolineStubBytes, IndirectJumpThroughTheFollowingQuadword)
	{
		EXPECT_EQ(make_stub(0x1122334455667788),
			(StubBytes{ 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }));
	}

	TEST(TrampolineUsedShare, PercentOfCapacityAndZeroWithoutBlock)
	{
		EXPECT_DOUBLE_EQ(used_share(0, 128), 0.0);
		EXPECT_DOUBLE_EQ(used_share(14, 128), 10.9375);
		EXPECT_DOUBLE_EQ(used_share(128, 128), 100.0);
		EXPECT_DOUBLE_EQ(used_share(0, 0), 0.0);
	}
}

namespace
{
	using namespace SFSE::detail;

	struct PatchWindowCase
	{
		std::uintptr_t address;
		std::size_t count;
		PatchWindow expected;
	};

	// "at_100B_5_bytes": the case's name, in the test's name and in its printed parameter.
	std::string CaseName(const PatchWindowCase& value)
	{
		std::ostringstream name;
		name << "at_" << std::uppercase << std::hex << value.address << std::dec << "_" << value.count << "_bytes";
		return name.str();
	}

	void PrintTo(const PatchWindowCase& value, std::ostream* out)
	{
		*out << CaseName(value);
	}

	class TrampolinePatchWindowTest : public testing::TestWithParam<PatchWindowCase>
	{};

	// The smallest aligned word that holds all the bytes; none across a 16-byte boundary.
	TEST_P(TrampolinePatchWindowTest, HoldsAllTheBytes)
	{
		const auto& c = GetParam();
		EXPECT_EQ(patch_window(c.address, c.count), c.expected) << std::hex << c.address << " + " << c.count;
	}

	INSTANTIATE_TEST_SUITE_P(Cases, TrampolinePatchWindowTest,
		testing::Values(
			PatchWindowCase{ 0x1000, 5, { 0x1000, 8 } },
			PatchWindowCase{ 0x1003, 5, { 0x1000, 8 } },
			PatchWindowCase{ 0x1004, 5, { 0x1000, 16 } },
			PatchWindowCase{ 0x1007, 5, { 0x1000, 16 } },
			PatchWindowCase{ 0x100B, 5, { 0x1008, 8 } },
			PatchWindowCase{ 0x101B, 5, { 0x1018, 8 } },
			PatchWindowCase{ 0x100C, 5, { 0x100C, 0 } },
			PatchWindowCase{ 0x100F, 5, { 0x100F, 0 } },
			PatchWindowCase{ 0x1010, 4, { 0x1010, 8 } },   // the displacement of a branch at ...0F
			PatchWindowCase{ 0x1006, 2, { 0x1000, 8 } },   // the first two bytes, for the three steps
			PatchWindowCase{ 0x1007, 2, { 0x1000, 16 } },
			PatchWindowCase{ 0x100F, 2, { 0x100F, 0 } }),
		[](const testing::TestParamInfo<PatchWindowCase>& info) { return CaseName(info.param); });

	// Which sites, by offset within 16 bytes, take one locked store instead of three steps.
	TEST(TrampolineOneStore, HoldsTheChangedBytesInOneAlignedWord)
	{
		std::string same_opcode;
		std::string new_opcode;
		for (std::uintptr_t offset = 0; offset < 16; ++offset) {
			same_opcode += changes_in_one_word(0x1000 + offset, false) ? '1' : '3';
			new_opcode += changes_in_one_word(0x1000 + offset, true) ? '1' : '3';
		}
		EXPECT_EQ(same_opcode, "1111333111113331");
		EXPECT_EQ(new_opcode, "1111333311113333");
	}

	TEST(TrampolineSplice, ReplacesOnlyTheBranchBytes)
	{
		const std::array<std::uint8_t, 16> window{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
		const auto spliced = splice(window, 6, make_branch(0xE8, -2));
		EXPECT_EQ(spliced, (std::array<std::uint8_t, 16>{ 0, 1, 2, 3, 4, 5, 0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 11, 12, 13, 14, 15 }));
	}
}

namespace
{
	using namespace SFSE::detail;

	TEST(TrampolineOverlap, SitesCloserThanABranchOverlapTheFirstEarlierOne)
	{
		const std::array<std::uintptr_t, 4> apart{ 0x1000, 0x1005, 0x0FFB, 0x2000 };
		EXPECT_EQ(find_overlap(apart), std::nullopt);
		const std::array<std::uintptr_t, 4> close{ 0x1000, 0x2000, 0x1FFC, 0x1004 };
		EXPECT_EQ(find_overlap(close), (Overlap{ 1, 2 }));
		const std::array<std::uintptr_t, 3> twice{ 0x1000, 0x3000, 0x1000 };
		EXPECT_EQ(find_overlap(twice), (Overlap{ 0, 2 }));
	}

	TEST(TrampolineSplitJump, OnlyTheLastByteOfACacheLine)
	{
		EXPECT_TRUE(jump_to_itself_splits(0x1000 + 63));
		EXPECT_TRUE(jump_to_itself_splits(0x1000 + 127));
		EXPECT_FALSE(jump_to_itself_splits(0x1000 + 62));
		EXPECT_FALSE(jump_to_itself_splits(0x1000 + 64));
		EXPECT_FALSE(jump_to_itself_splits(0x1000 + 31)) << "the last byte of 32, inside a line of 64";
	}

	TEST(TrampolineCacheLines, BytesPastTheEndOfALineOf64LieInTwo)
	{
		struct Case
		{
			std::uintptr_t address;
			std::size_t count;
			bool two;
		};
		for (const auto& c : { Case{ 0x1000 + 59, 5, false }, Case{ 0x1000 + 60, 5, true }, Case{ 0x1000 + 62, 5, true },
				 Case{ 0x1000 + 63, 1, false }, Case{ 0x1000 + 63, 2, true }, Case{ 0x1000 + 28, 5, false },
				 Case{ 0x1000 + 64, 5, false } }) {
			EXPECT_EQ(lie_in_two_cache_lines(c.address, c.count), c.two) << c.address % 64 << " + " << c.count;
		}
	}

	TEST(TrampolinePauseTicks, AtLeastTheTimeAskedFor)
	{
		EXPECT_EQ(ticks_for(1000, 10'000'000), 10'000);
		EXPECT_EQ(ticks_for(1000, 3'579'545), 3'580) << "rounded up";
		EXPECT_EQ(ticks_for(1000, 1'000'000'000), 1'000'000);
	}

	TEST(TrampolineCodeRange, HoldsAllFiveBytes)
	{
		const SFSE::CodeRange range{ 0x1000, 0x100 };
		EXPECT_TRUE(lies_within(range, 0x1000, 5));
		EXPECT_TRUE(lies_within(range, 0x10FB, 5));
		EXPECT_FALSE(lies_within(range, 0x10FC, 5));
		EXPECT_FALSE(lies_within(range, 0x0FFF, 5));
		EXPECT_FALSE(lies_within(range, 0x1000 - 0x100000, 5)) << "below, by a distance that wraps";
	}
}
