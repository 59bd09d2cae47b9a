#include "common/ModuleFileName.h"

#include <windows.h>

#include "common/ReadGrowing.h"

namespace common
{
	std::optional<std::wstring> ModuleFileName(const void* module)
	{
		const auto handle = static_cast<HMODULE>(const_cast<void*>(module));
		return ReadGrowing([handle](wchar_t* buffer, DWORD room) { return ::GetModuleFileNameW(handle, buffer, room); });
	}
}
