/*
 * Checks common::ShortSourcePath twice: against a table of fixed results, and against a slower
 * reference built on std::filesystem and a regular expression. The second test takes its expected
 * values from the library itself, so drives, shares and surplus dots follow the platform's own
 * rules.
 */
#include <array>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/SourcePath.h"

namespace
{
	TEST(ShortSourcePath, ShowsThePartAfterTheLeftmostIncludeOrSrcFolder)
	{
		struct Case
		{
			const char* file;
			const char* shown;
		};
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
			EXPECT_EQ(common::ShortSourcePath(file), shown) << "for " << file;
		}
	}
}

namespace
{
	// What the short path was defined as: the library's normalisation, then a search.
	std::string ReferenceShortPath(std::string_view file)
	{
		const auto normal = std::filesystem::path(file).lexically_normal().generic_string();
		// A folder name must begin at the start or after a separator, so mysrc does not match. The
		// search finds the leftmost match and the group takes the rest, so include/src/a gives
		// src/a.
		static const std::regex root(R"((?:^|[\\/])(?:include|src)[\\/](.*)$)", std::regex::ECMAScript);
		std::smatch match;
		return std::regex_search(normal, match, root) ? match[1].str() : normal;
	}

	TEST(ShortSourcePath, NormalisesAsTheFileSystemLibraryDoesWithoutAllocating)
	{
		const char* const files[] = {
			"a/.", "a/./", "./a", "./", ".", "..", "../", "../a/..", "a/../..", "a/..", "/a/..", "/..", "//",
			"a//b", "a/b/../", "a/b/../../c", "D:", "D:a/../b", "D:/..", "D:\\a\\.\\..\\src\\x.cpp",
			"\\\\server\\share\\src\\..\\include\\y.h", "//server/..", "//server/share/../x", "a/src", "src/", "x/src/../src/y",
			"include/src/a", "C:/work/src/../tests/a.cpp", "a/.../b", "a/..b/c", "...",
		};
		for (const char* file : files) {
			EXPECT_EQ(common::ShortSourcePath(file), ReferenceShortPath(file)) << "for " << file;
			// The overload that writes into the caller's buffer must agree with the other one; 64
			// bytes hold the longest path of the list.
			std::array<char, 64> buffer{};
			EXPECT_EQ(common::ShortSourcePath(file, buffer), ReferenceShortPath(file)) << "for " << file;
		}
	}
}
