#include "common/ShortPath.h"

#include <filesystem>
#include <regex>

namespace SFSE
{
	std::string ShortSourcePath(std::string_view file)
	{
		const auto normal = std::filesystem::path(file).lexically_normal().generic_string();
		static const std::regex framework_root(R"((?:^|[\\/])(?:include|src)[\\/](.*)$)", std::regex::ECMAScript);
		std::smatch match;
		if (std::regex_search(normal, match, framework_root)) {
			return match[1].str();
		}
		return normal;
	}
}
