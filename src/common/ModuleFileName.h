#pragma once

#include <optional>
#include <string>

namespace common
{
	// The full file name of a loaded module (null: the process's executable),
	// however long; no value when the system gives none.
	[[nodiscard]] std::optional<std::wstring> ModuleFileName(const void* module);
}
