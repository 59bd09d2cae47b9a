#pragma once

// The test program's own operator new, which a test can make fail once.
namespace failing_allocation
{
	// The next allocation of the process throws std::bad_alloc; later ones succeed.
	void FailNextAllocation() noexcept;
}
