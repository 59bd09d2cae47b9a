#pragma once

#include <cstdint>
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

	// Creates a new file in `folder` (narrow text ending in a backslash) through
	// the narrow file functions, as the game makes its files, and removes it at
	// once (also should the process end in between). 0 when that worked, else
	// the system's error code.
	[[nodiscard]] std::uint32_t CreateAndRemoveFileIn(const std::string& folder);
}
