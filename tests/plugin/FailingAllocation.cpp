#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
	constexpr std::size_t kNoSize = ~std::size_t{ 0 };

	std::atomic<bool> fail_next{ false };
	std::atomic<std::size_t> out_of_memory_at{ kNoSize };
	std::atomic<bool> out_of_memory{ false };

	bool Fails(std::size_t size) noexcept
	{
		if (size == out_of_memory_at.load()) {
			out_of_memory = true;
		}
		return fail_next.exchange(false) || out_of_memory.load();
	}
}

void failing_allocation::FailNextAllocation() noexcept
{
	fail_next = true;
}

void failing_allocation::RunOutOfMemory() noexcept
{
	out_of_memory = true;
}

void failing_allocation::RunOutOfMemoryAt(std::size_t size) noexcept
{
	out_of_memory_at = size;
}

void* operator new(std::size_t size)
{
	if (Fails(size)) {
		throw std::bad_alloc();
	}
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
