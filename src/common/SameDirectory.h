#pragma once

#include <string>

namespace common
{
	// Whether two paths name one and the same existing directory, however each
	// is spelt (letter case, short names, a trailing separator, links); false
	// when either cannot be opened.
	[[nodiscard]] bool SameDirectory(const std::wstring& a, const std::wstring& b) noexcept;
}
