// The built DLL as the host and Windows see it: its exported version record
// and its version resource, read back from the file.

#include <cstring>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "fixtures/PluginLoader.h"

namespace
{
	// Looks the key up in the string block for language 0409 and code page 04B0. The result is a
	// copy, so it stays valid after info is gone.
	std::wstring QueryString(const std::vector<std::byte>& info, const wchar_t* key)
	{
		void* value = nullptr;
		UINT length = 0;
		const std::wstring block = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
		if (!::VerQueryValueW(info.data(), block.c_str(), &value, &length)) {
			// A marker instead of an empty string, so that an absent key differs from one whose
			// value is empty.
			return L"<missing>";
		}
		// Ends at the first null or after length characters, whichever comes first, so a
		// terminator counted in length stays out of the result.
		return std::wstring(static_cast<const wchar_t*>(value), wcsnlen(static_cast<const wchar_t*>(value), length));
	}

	std::vector<std::byte> VersionInfo(const std::wstring& file)
	{
		const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), nullptr);
		std::vector<std::byte> info(size);
		// A size of 0 fails the check before the second call is made.
		EXPECT_TRUE(size != 0 && ::GetFileVersionInfoW(file.c_str(), 0, size, info.data()));
		return info;
	}

	TEST(PluginFiles, VersionRecordIsLaidOutForTheHost)
	{
		const auto plugin = fixtures::LoadPlugin(fixtures::BuiltPluginFile());
		const auto* bytes = reinterpret_cast<const unsigned char*>(plugin.record);
		// Reads four bytes at an offset from the record's start, so the checks depend on the
		// layout in memory and not on the struct's member names.
		auto word = [&](std::size_t offset) {
			std::uint32_t value = 0;
			std::memcpy(&value, bytes + offset, 4);
			return value;
		};
		EXPECT_EQ(word(0), 1u);
		EXPECT_EQ(word(4), 0x05000000u);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8)), "Tormelquistravando");
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 264)), "velmorathane");
		// The name's 18 letters fill bytes 8 to 25; from its terminator at 26 up to the author
		// field at 264 every byte must be zero.
		for (std::size_t i = 8 + 18; i < 264; ++i) {
			ASSERT_EQ(bytes[i], 0) << "name field byte " << i - 8;
		}
		for (std::size_t i = 264 + 12; i < 520; ++i) {
			ASSERT_EQ(bytes[i], 0) << "author field byte " << i - 264;
		}
		EXPECT_EQ(word(520), 2u);
		EXPECT_EQ(word(524), 1u);
		// EXPECT, unlike the ASSERT in the loops above, goes on after a failure and so names every
		// word that is not zero.
		for (std::size_t offset = 528; offset < sizeof(SFSE::PluginVersionRecord); offset += 4) {
			EXPECT_EQ(word(offset), 0u) << "word at " << offset;
		}
	}

	TEST(PluginFiles, VersionResourceNamesThePlugin)
	{
		const auto info = VersionInfo(fixtures::BuiltPluginFile().wstring());
		EXPECT_EQ(QueryString(info, L"FileDescription"), L"");
		EXPECT_EQ(QueryString(info, L"FileVersion"), L"5.0.0.0");
		EXPECT_EQ(QueryString(info, L"InternalName"), L"Tormelquistravando");
		EXPECT_EQ(QueryString(info, L"ProductName"), L"Tormelquistravando");
		EXPECT_EQ(QueryString(info, L"ProductVersion"), L"5.0.0.0");
		// Passes for any text, as long as the key exists.
		EXPECT_NE(QueryString(info, L"LegalCopyright"), L"<missing>");

		void* value = nullptr;
		UINT length = 0;
		ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
		// One pair of 16-bit words, language then code page: 1200 is 0x04B0, so this is the same
		// pair that QueryString has in its path.
		ASSERT_EQ(length, 4u);
		const auto* translation = static_cast<const WORD*>(value);
		EXPECT_EQ(translation[0], 0x0409);
		EXPECT_EQ(translation[1], 1200);

		ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &value, &length));
		const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
		// The high word is the major version and the low word the minor: 0x00050000 is 5.0.
		EXPECT_EQ(fixed.dwFileVersionMS, 0x00050000u);
		EXPECT_EQ(fixed.dwFileVersionLS, 0u);
		EXPECT_EQ(fixed.dwProductVersionMS, 0x00050000u);
		EXPECT_EQ(fixed.dwProductVersionLS, 0u);
		EXPECT_EQ(fixed.dwFileFlagsMask, 0x17u);
		EXPECT_EQ(fixed.dwFileFlags, 0u);
		EXPECT_EQ(fixed.dwFileOS, 4u);
		EXPECT_EQ(fixed.dwFileType, 1u);
	}

	TEST(PluginFiles, ExportsByUndecoratedName)
	{
		const auto plugin = fixtures::LoadPlugin(fixtures::BuiltPluginFile());
		const auto module = static_cast<HMODULE>(plugin.module);
		// GetProcAddress matches the exact name, so a C++-mangled export would give null here.
		EXPECT_NE(::GetProcAddress(module, "SFSEPlugin_Load"), nullptr);
		EXPECT_NE(::GetProcAddress(module, "SFSEPlugin_Version"), nullptr);
	}
}
