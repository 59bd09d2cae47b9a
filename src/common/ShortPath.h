#pragma once

#include <string>
#include <string_view>

namespace SFSE
{
	// The part of a source file name that a player or modder needs: normalised,
	// with '/' separators, cut after the leftmost directory named exactly
	// "include" or "src" (the whole normalised name when there is none).
	[[nodiscard]] std::string ShortSourcePath(std::string_view file);
}
