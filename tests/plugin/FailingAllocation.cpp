/*
 * Replaces the program's global operator new and delete and, once a test asks for it, redirects
 * the main executable's msvcrt.dll allocation imports to wrappers. Each wrapper asks Refuses first
 * and only then forwards to the saved original. A one-shot flag serves operator new alone, while
 * the size threshold and the lasting out-of-memory flag act through the wrappers.
 */
#include "FailingAllocation.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include <windows.h>

#include "fixtures/ImportPatch.h"

namespace
{
	constexpr std::size_t kNoSize = ~std::size_t{ 0 };

	std::atomic<bool> fail_next{ false };
	std::atomic<std::size_t> large_from{ kNoSize };
	std::atomic<bool> out_of_memory{ false };

	using malloc_function = void* (*)(std::size_t);
	using calloc_function = void* (*)(std::size_t, std::size_t);
	using realloc_function = void* (*)(void*, std::size_t);
	malloc_function system_malloc = nullptr;
	calloc_function system_calloc = nullptr;
	realloc_function system_realloc = nullptr;

	bool Refuses(std::size_t size) noexcept
	{
		// The request that reaches the threshold is itself refused, and the flag it sets is not
		// cleared again.
		if (size >= large_from.load()) {
			out_of_memory = true;
		}
		return out_of_memory.load();
	}

	void* FailingMalloc(std::size_t size)
	{
		return Refuses(size) ? nullptr : system_malloc(size);
	}

	void* FailingCalloc(std::size_t count, std::size_t size)
	{
		// A product that would wrap counts as the largest size: count 2 with size kNoSize / 2 + 1
		// would otherwise come out as 0 and pass as tiny.
		const std::size_t total = count != 0 && size > kNoSize / count ? kNoSize : count * size;
		return Refuses(total) ? nullptr : system_calloc(count, size);
	}

	void* FailingRealloc(void* memory, std::size_t size)
	{
		return Refuses(size) ? nullptr : system_realloc(memory, size);
	}

	// Never undone: the process ends out of memory.
	std::array<std::optional<fixtures::ImportPatch>, 3> patches;

	template <class Function>
	void Redirect(std::size_t slot, const char* name, Function replacement, Function& original)
	{
		const auto& patch = patches[slot].emplace(
			::GetModuleHandleW(nullptr), "msvcrt.dll", name, reinterpret_cast<const void*>(replacement));
		original = reinterpret_cast<Function>(const_cast<void*>(patch.original()));
	}

	void RedirectAllocations()
	{
		// system_malloc doubles as the mark that the imports are already redirected.
		if (system_malloc == nullptr) {
			Redirect(0, "malloc", &FailingMalloc, system_malloc);
			Redirect(1, "calloc", &FailingCalloc, system_calloc);
			Redirect(2, "realloc", &FailingRealloc, system_realloc);
		}
	}
}

void failing_allocation::FailNextAllocation() noexcept
{
	fail_next = true;
}

void failing_allocation::RunOutOfMemoryFrom(std::size_t size)
{
	RedirectAllocations();
	large_from = size;
}

void failing_allocation::RunOutOfMemory()
{
	RedirectAllocations();
	out_of_memory = true;
}

void* operator new(std::size_t size)
{
	// The exchange lets exactly one request consume the flag, even when threads race.
	if (fail_next.exchange(false)) {
		throw std::bad_alloc();
	}
	// malloc(0) may return null, which would look like a failure here.
	if (void* memory = std::malloc(size == 0 ? 1 : size)) {
		return memory;
	}
	throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
	std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
	std::free(memory);
}
