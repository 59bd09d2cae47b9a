#pragma once

#include <cstddef>

// Allocations of the test program that a test can make fail: its own operator
// new, and the program's imports of malloc, calloc and realloc, through which
// the C++ runtime and the threads library linked into it allocate too.
namespace failing_allocation
{
	// The next operator new of the process throws std::bad_alloc; later ones succeed.
	void FailNextAllocation() noexcept;

	// From the first request of `size` bytes or more on, every malloc, calloc,
	// realloc and operator new of the program fails, whatever its size: a
	// process whose memory has run out. Requests below `size` succeed until then.
	void RunOutOfMemoryFrom(std::size_t size);
	// The same from now on.
	void RunOutOfMemory();
}
