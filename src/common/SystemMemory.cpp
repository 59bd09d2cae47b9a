/*
 * Reads the page size and allocation granularity from GetSystemInfo, asking the system afresh on
 * each call.
 */
#include "common/SystemMemory.h"

#include <windows.h>

namespace common
{
	namespace
	{
		SYSTEM_INFO SystemInfo() noexcept
		{
			SYSTEM_INFO info{};
			::GetSystemInfo(&info);
			return info;
		}
	}

	std::uintptr_t PageSize() noexcept
	{
		return SystemInfo().dwPageSize;
	}

	std::uintptr_t AllocationGranularity() noexcept
	{
		return SystemInfo().dwAllocationGranularity;
	}
}
