#pragma once

#include <cstdint>

namespace common
{
	// The system's page size: the unit of protection and of a view's size.
	[[nodiscard]] std::uintptr_t PageSize() noexcept;

	// The system's allocation granularity: where a reserved region may start.
	[[nodiscard]] std::uintptr_t AllocationGranularity() noexcept;
}
