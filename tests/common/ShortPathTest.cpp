/*
 * Runs SFSE::ShortSourcePath over a table of paths and expects what follows the leftmost folder
 * named exactly include or src, or the whole normalised path where there is none.
 */
#include <gtest/gtest.h>

#include "common/ShortPath.h"

namespace
{
	TEST(ShortPath, ShowsThePartAfterTheLeftmostIncludeOrSrcFolder)
	{
		struct Case
		{
			const char* file;
			const char* shown;
		};
		// Dot parts are resolved before the search: in /work/src/../tests/a.cpp the src is gone by
		// then, so the path stays whole.
		const Case cases[] = {
			{ "D:/build/framework/src/core/Init.src", "core/Init.src" },
			{ "D:/build/framework/include/REL/Module.hdr", "REL/Module.hdr" },
			{ "D:/src/tools/include/x.hdr", "tools/include/x.hdr" },
			{ "D:\\build\\src\\a\\..\\b.src", "b.src" },
			{ "D:\\build\\include\\REL\\ID.h", "REL/ID.h" },
			{ "src/SFSE/Logger.cpp", "SFSE/Logger.cpp" },
			{ "D:/build/mysrc/a.src", "D:/build/mysrc/a.src" },
			{ "D:/build/Src/a.src", "D:/build/Src/a.src" },
			{ "D:/build/srcs/a.src", "D:/build/srcs/a.src" },
			{ "D:/build/tests/src", "D:/build/tests/src" },
			{ "D:\\build\\.\\tests\\\\x.cpp", "D:/build/tests/x.cpp" },
			{ "/work/src/../tests/a.cpp", "/work/tests/a.cpp" },
			{ "", "" },
		};
		for (const auto& [file, shown] : cases) {
			EXPECT_EQ(SFSE::ShortSourcePath(file), shown) << "for " << file;
		}
	}
}
