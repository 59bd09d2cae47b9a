#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace SFSE
{
	// The process's current directory, however long; no value when the system
	// gives none.
	[[nodiscard]] std::optional<std::wstring> CurrentDirectory();

	// The short (8.3) form of an existing path, however long; no value when the
	// system gives none. Components without a short name keep their long name.
	[[nodiscard]] std::optional<std::wstring> ShortPathName(const std::wstring& path);
}
