/*
 * Pins down REL::Version from both ends: built from four numbers or one packed 32-bit value and
 * read back, and turned into text or parsed from it. The unpacking and parsing checks compare
 * whole Version values, so they lean on the equality that ComparesEveryPart tests. In the text
 * cases an empty optional stands for refused input.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "REL/Version.h"

namespace
{
	using REL::Version;

	TEST(Version, PacksAndUnpacks)
	{
		// The parts take 8, 8, 12 and 4 bits from the top down, so all ones unpack to 255, 255,
		// 4095 and 15. The static_assert also keeps packed() usable in constant expressions.
		static_assert(Version(5, 0, 0, 0).packed() == 0x05000000);
		EXPECT_EQ(Version::from_packed(0x05000000), Version(5, 0, 0, 0));
		EXPECT_EQ(Version::from_packed(0xFFFFFFFF), Version(255, 255, 4095, 15));
		EXPECT_EQ(Version::from_packed((1u << 24) | (7u << 16) | (370u << 4)), Version(1, 7, 370, 0));
		EXPECT_EQ(Version(1, 7, 370, 9).packed(), (1u << 24) | (7u << 16) | (370u << 4) | 9u);
	}

	TEST(Version, ComparesEveryPart)
	{
		EXPECT_EQ(Version(1, 7, 23, 0), Version(1, 7, 23, 0));
		EXPECT_NE(Version(1, 7, 23, 0), Version(1, 7, 23, 1));
		EXPECT_NE(Version(1, 7, 23, 0), Version(2, 7, 23, 0));
		EXPECT_EQ(Version(), Version(0, 0, 0, 0));
	}

	TEST(Version, RendersWithSeparator)
	{
		EXPECT_EQ(Version(1, 7, 23, 0).to_string("-"), "1-7-23-0");
		EXPECT_EQ(Version().to_string("."), "0.0.0.0");
		EXPECT_EQ(Version(65535, 65535, 65535, 65535).to_string("."), "65535.65535.65535.65535");
		EXPECT_EQ(Version(1, 2, 3, 4).to_string(""), "1234");
		EXPECT_EQ(Version(1, 2, 3, 4).to_string(", "), "1, 2, 3, 4");
	}

	TEST(Version, FormatsAsDottedText)
	{
		EXPECT_EQ(fmt::format("{} v{}", "Tormelquistravando", Version(5, 0, 0, 0)), "Tormelquistravando v5.0.0.0");
		EXPECT_EQ(fmt::format("[{:>9}]", Version(1, 2, 3, 4)), "[  1.2.3.4]");
		EXPECT_EQ(fmt::format("[{:*<9}]", Version(1, 2, 3, 4)), "[1.2.3.4**]");
		EXPECT_EQ(fmt::format("[{:^9.3}]", Version(1, 2, 3, 4)), "[   1.2   ]");
	}

	struct TextCase
	{
		const char* name;
		std::wstring text;
		std::optional<Version> expected;
	};

	void PrintTo(const TextCase& value, std::ostream* out)
	{
		*out << value.name;
	}

	class VersionFromText : public testing::TestWithParam<TextCase>
	{};

	TEST_P(VersionFromText, Parses)
	{
		EXPECT_EQ(Version::from_text(GetParam().text), GetParam().expected);
	}

	// A part within the range of int keeps its low 16 bits: 70000 - 65536 leaves 4464, and
	// 2147483647 leaves 65535. A number outside that range is refused, not wrapped. Absent parts
	// count as 0, but an empty part before a dot is refused.
	INSTANTIATE_TEST_SUITE_P(Cases, VersionFromText, testing::Values(
		TextCase{ "four_parts", L"1.7.23.0", Version(1, 7, 23, 0) },
		TextCase{ "fifth_part_ignored", L"1.7.23.0.9", Version(1, 7, 23, 0) },
		TextCase{ "two_parts", L"1.7", Version(1, 7, 0, 0) },
		TextCase{ "trailing_dot", L"1.7.", Version(1, 7, 0, 0) },
		TextCase{ "empty", L"", Version(0, 0, 0, 0) },
		TextCase{ "empty_part", L"1..23.0", std::nullopt },
		TextCase{ "letter_part", L"1.x.3.4", std::nullopt },
		TextCase{ "lone_dot", L".", std::nullopt },
		TextCase{ "letter_after_digits", L"1.7a.23.0", Version(1, 7, 23, 0) },
		TextCase{ "trailing_zero_character", std::wstring(L"1.7.23.0\0", 9), Version(1, 7, 23, 0) },
		TextCase{ "space_before_digits", L"1. 7.2.3", Version(1, 7, 2, 3) },
		TextCase{ "plus_sign", L"+1.7.2.3", Version(1, 7, 2, 3) },
		TextCase{ "minus_one_wraps", L"-1", Version(65535, 0, 0, 0) },
		TextCase{ "above_16_bits_wraps", L"70000", Version(4464, 0, 0, 0) },
		TextCase{ "int_max_wraps", L"2147483647", Version(65535, 0, 0, 0) },
		TextCase{ "int_min_wraps", L"-2147483648", Version(0, 0, 0, 0) },
		TextCase{ "above_int_max", L"2147483648", std::nullopt },
		TextCase{ "below_int_min", L"-2147483649", std::nullopt },
		TextCase{ "far_above_int_max", L"99999999999999999999999", std::nullopt }),
		[](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });
}
