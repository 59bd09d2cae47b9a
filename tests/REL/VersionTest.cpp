#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "REL/Version.h"

namespace
{
	using REL::Version;

	TEST(Version, PacksAndUnpacks)
	{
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
		std::wstring text;
		std::optional<Version> expected;
	};

	class VersionFromText : public testing::TestWithParam<TextCase>
	{};

	TEST_P(VersionFromText, Parses)
	{
		const auto& [text, expected] = GetParam();
		EXPECT_EQ(Version::from_text(text), expected);
	}

	INSTANTIATE_TEST_SUITE_P(Cases, VersionFromText, testing::Values(
		TextCase{ L"1.7.23.0", Version(1, 7, 23, 0) },
		TextCase{ L"1.7.23.0.9", Version(1, 7, 23, 0) },
		TextCase{ L"1.7", Version(1, 7, 0, 0) },
		TextCase{ L"1.7.", Version(1, 7, 0, 0) },
		TextCase{ L"", Version(0, 0, 0, 0) },
		TextCase{ L"1..23.0", std::nullopt },
		TextCase{ L"1.x.3.4", std::nullopt },
		TextCase{ L".", std::nullopt },
		TextCase{ L"1.7a.23.0", Version(1, 7, 23, 0) },
		TextCase{ std::wstring(L"1.7.23.0\0", 9), Version(1, 7, 23, 0) },
		TextCase{ L"1. 7.2.3", Version(1, 7, 2, 3) },
		TextCase{ L"+1.7.2.3", Version(1, 7, 2, 3) },
		TextCase{ L"-1", Version(65535, 0, 0, 0) },
		TextCase{ L"70000", Version(4464, 0, 0, 0) },
		TextCase{ L"2147483647", Version(65535, 0, 0, 0) },
		TextCase{ L"-2147483648", Version(0, 0, 0, 0) },
		TextCase{ L"2147483648", std::nullopt },
		TextCase{ L"-2147483649", std::nullopt },
		TextCase{ L"99999999999999999999999", std::nullopt }));
}
