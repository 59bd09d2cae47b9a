#pragma once

#include <string_view>

namespace common
{
	// The slot of a loaded module's import address table that the loader filled
	// for `dll!function` (imports by name only); null when the module has no
	// such import.
	[[nodiscard]] const void** FindImportSlot(void* module, std::string_view dll, std::string_view function) noexcept;

	// Writes `value` into the slot, making its page writable for the write;
	// false when the page cannot be made writable.
	bool WriteImportSlot(const void** slot, const void* value) noexcept;
}
