#include "common/ExceptionPool.h"

#include <cstddef>
#include <new>

#include <windows.h>

#include "common/ImportSlot.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace common
{
	namespace
	{
		const void** malloc_slot = nullptr;
		const void* system_malloc = nullptr;

		// Stands in for this module's malloc for one call: puts the system's
		// back, so that the lock's own allocation gets memory, and refuses.
		void* RefuseOnce(std::size_t) noexcept
		{
			WriteImportSlot(malloc_slot, system_malloc);
			return nullptr;
		}
	}

	void PrepareExceptionPool() noexcept
	{
		malloc_slot = FindImportSlot(&__ImageBase, "msvcrt.dll", "malloc");
		if (malloc_slot == nullptr) {
			return;
		}
		system_malloc = *malloc_slot;
		if (!WriteImportSlot(malloc_slot, reinterpret_cast<const void*>(&RefuseOnce))) {
			return;
		}
		try {
			throw std::bad_alloc();
		} catch (const std::bad_alloc&) {
			// Served from the pool: its lock is set up for good.
		}
		WriteImportSlot(malloc_slot, system_malloc);
	}
}
