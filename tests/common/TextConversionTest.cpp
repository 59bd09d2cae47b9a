/*
 * Tests the conversions between UTF-8 and UTF-16, the two helpers that keep a cut from splitting a
 * UTF-8 character, and the exact conversion of a path to the ANSI code page. Expected texts are
 * spelled as bytes, so they do not depend on the encoding of the source.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/TextConversion.h"

namespace
{
	using SFSE::Utf8ToWide;
	using SFSE::WideToUtf8;

	TEST(TextConversion, Utf8ToWide)
	{
		EXPECT_EQ(Utf8ToWide("Data\\SFSE"), L"Data\\SFSE");
		EXPECT_EQ(Utf8ToWide("\xC3\xA9\xE2\x82\xAC"), L"\u00E9\u20AC");
		// A character beyond U+FFFF becomes a surrogate pair. It is written with hex escapes
		// because a universal character name may not name a surrogate.
		EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
		// A byte that is not valid UTF-8 turns into U+FFFD and does not fail the conversion; an
		// empty text gives no value.
		EXPECT_EQ(Utf8ToWide("\xFF"), std::wstring(L"\uFFFD"));
		EXPECT_EQ(Utf8ToWide(""), std::nullopt);
		EXPECT_EQ(Utf8ToWide(std::string_view("a\0b", 3)), std::wstring(L"a\0b", 3));
	}

	TEST(TextConversion, WideToUtf8)
	{
		EXPECT_EQ(WideToUtf8(L"versionlib"), "versionlib");
		EXPECT_EQ(WideToUtf8(L"\u00E9\u20AC"), "\xC3\xA9\xE2\x82\xAC");
		EXPECT_EQ(WideToUtf8(std::wstring(L"\xD800")), "\xEF\xBF\xBD");
		EXPECT_EQ(WideToUtf8(L""), std::nullopt);
	}

	TEST(TextConversion, RoundTrips)
	{
		const std::string text = "C:\\Games\\Starfield \xE2\x80\x94 \xF0\x9F\x9A\x80";
		const auto wide = Utf8ToWide(text);
		ASSERT_TRUE(wide);
		EXPECT_EQ(WideToUtf8(*wide), text);
	}

	// The one cut of the fatal report's box and of its log entry.
	TEST(TextConversion, CutToWholeCharactersKeepsTheBytesThatFitWhole)
	{
		using common::CutToWholeCharacters;
		EXPECT_EQ(CutToWholeCharacters("abcdef", 6), "abcdef");
		EXPECT_EQ(CutToWholeCharacters("abcdef", 7), "abcdef");
		EXPECT_EQ(CutToWholeCharacters("abcdef", 4), "abcd");
		EXPECT_EQ(CutToWholeCharacters("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
		// The literal is split because the d would otherwise be read as a further hex digit of the
		// escape before it.
		EXPECT_EQ(CutToWholeCharacters("ab\xE2\x82\xAC" "d", 5), "ab\xE2\x82\xAC");
		// The three-byte character lies at indexes 2 to 4, so a limit of 4 falls inside it and the
		// cut goes back to 2.
		EXPECT_EQ(CutToWholeCharacters("ab\xE2\x82\xAC" "d", 4), "ab");
		EXPECT_EQ(CutToWholeCharacters("ab\xE2\x82\xAC" "d", 3), "ab");
	}

	TEST(TextConversion, WholeUtf8LengthDropsOnlyASequenceCutShort)
	{
		using common::WholeUtf8Length;
		EXPECT_EQ(WholeUtf8Length(""), 0u);
		EXPECT_EQ(WholeUtf8Length("abc"), 3u);
		EXPECT_EQ(WholeUtf8Length("ab\xC3\xA9"), 4u);
		EXPECT_EQ(WholeUtf8Length("ab\xC3"), 2u);
		EXPECT_EQ(WholeUtf8Length("ab\xE2\x82\xAC"), 5u);
		EXPECT_EQ(WholeUtf8Length("ab\xE2\x82"), 2u);
		EXPECT_EQ(WholeUtf8Length("ab\xE2"), 2u);
		EXPECT_EQ(WholeUtf8Length("a\xF0\x9F\x98\x80"), 5u);
		EXPECT_EQ(WholeUtf8Length("a\xF0\x9F\x98"), 1u);
		EXPECT_EQ(WholeUtf8Length("\xF0"), 0u);
		// Bytes that are no sequence's start are the caller's: kept as they are.
		EXPECT_EQ(WholeUtf8Length("a\x80"), 2u);
		EXPECT_EQ(WholeUtf8Length("\x80\x80\x80\x80"), 4u);
		EXPECT_EQ(WholeUtf8Length("ab\xFF"), 3u);
	}

	// The prefix's ANSI code page is 1252.
	TEST(TextConversion, ExactNarrowPath)
	{
		// The narrow bytes expected below are those of code page 1252, so under another one the
		// test would prove nothing.
		ASSERT_EQ(::GetACP(), 1252u);
		EXPECT_EQ(common::ExactNarrowPath(L"C:\\Games\\Starfield"), "C:\\Games\\Starfield");
		EXPECT_EQ(common::ExactNarrowPath(L"C:\\Gr\u00F6\u00DFe \u20AC"), "C:\\Gr\xF6\xDF" "e \x80");
		// One letter the code page lacks is enough to refuse the path; the last entry holds a lone
		// surrogate.
		for (const std::wstring& path : std::initializer_list<std::wstring>{ L"C:\\\u0141\u00F3d\u017A", L"D:\\\u0418\u0433\u0440\u044B", L"D:\\\u6E38\u620F",
				 L"C:\\\xD800" }) {
			EXPECT_EQ(common::ExactNarrowPath(path), std::nullopt) << SFSE::WideToUtf8(path).value_or("?");
		}
	}
}
