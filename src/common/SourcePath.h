#pragma once

#include <span>
#include <string>
#include <string_view>

namespace common
{
	// The part of a source file name that a player or modder needs: normalised
	// as std::filesystem::path::lexically_normal does, with '/' separators, cut
	// after the leftmost directory named exactly "include" or "src" (the whole
	// normalised name when there is none).
	[[nodiscard]] std::string ShortSourcePath(std::string_view file);

	// The same into `buffer`, without allocating, for the fatal report; cut
	// short when `buffer` is shorter than `file`.
	[[nodiscard]] std::string_view ShortSourcePath(std::string_view file, std::span<char> buffer) noexcept;
}
