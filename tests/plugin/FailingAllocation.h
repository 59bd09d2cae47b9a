#pragma once

#include <cstddef>

// The test program's own operator new, which a test can make fail.
namespace failing_allocation
{
	// The next allocation of the process throws std::bad_alloc; later ones succeed.
	void FailNextAllocation() noexcept;

	// Every allocation from now on throws std::bad_alloc.
	void RunOutOfMemory() noexcept;
	// The same from the first allocation of exactly `size` bytes on.
	void RunOutOfMemoryAt(std::size_t size) noexcept;
}
