#include "common/ModuleFileName.h"

#include <limits>

#include <windows.h>

namespace SFSE
{
	std::optional<std::wstring> ModuleFileName(const void* module)
	{
		const auto handle = static_cast<HMODULE>(const_cast<void*>(module));
		std::wstring buffer(MAX_PATH, L'\0');
		for (;;) {
			const auto size = static_cast<DWORD>(buffer.size());
			const DWORD length = ::GetModuleFileNameW(handle, buffer.data(), size);
			if (length == 0) {
				return std::nullopt;
			}
			if (length < size) {
				buffer.resize(length);
				return buffer;
			}
			// A full buffer may hold a cut name: ask again with twice the room.
			if (buffer.size() > std::numeric_limits<DWORD>::max() / 2) {
				return std::nullopt;
			}
			buffer.resize(buffer.size() * 2);
		}
	}
}
