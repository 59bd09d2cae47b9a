// Built twice, into programs whose version resource the game module cannot
// use: one without the US English Unicode string table, one whose
// ProductVersion is no version. Either way start-up stops with a reason.
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "REL/Module.h"
#include "fixtures/ImportPatch.h"

namespace
{
	std::wstring OwnFileName()
	{
		std::wstring name(MAX_PATH, L'\0');
		name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
		return name;
	}

	void ExpectGameModuleFatal(const char* message)
	{
		EXPECT_EXIT(
			{
				const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
				(void)REL::Module::game();
			},
			testing::ExitedWithCode(1), message);
	}

#if defined(UNPARSABLE_PRODUCT_VERSION)
	TEST(UnparsableVersionResource, ProductVersionIsAnError)
	{
		EXPECT_THROW((void)REL::read_product_version(OwnFileName()), std::exception);
	}

	TEST(UnparsableVersionResourceDeathTest, GameModuleCannotBeBuilt)
	{
		ExpectGameModuleFatal(R"(message box text: REL/Module\.cpp\(\d+\): failed to read the product version of )"
			R"(.*rel_module_.*\.exe: ProductVersion "release.seven" is not a version.*\nStart the game through the script extender; if this persists, let your store check the game's files\.)");
	}
#else
	TEST(AnsiVersionResource, OnlyTheUsEnglishUnicodeTableIsRead)
	{
		EXPECT_EQ(REL::read_product_version(OwnFileName()), std::nullopt);
	}

	TEST(AnsiVersionResourceDeathTest, GameModuleCannotBeBuilt)
	{
		ExpectGameModuleFatal(R"(message box text: REL/Module\.cpp\(\d+\): failed to read the product version of )"
			R"(.*rel_module_.*\.exe: no ProductVersion.*\nStart the game through the script extender; if this persists, let your store check the game's files\.)");
	}
#endif
}
