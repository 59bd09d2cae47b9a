#include "common/DirectoryNames.h"

#include <windows.h>

namespace SFSE
{
	namespace
	{
		// Both calls return the length written, or the room needed (with the
		// terminating zero) when the buffer is too small, or 0 on failure.
		template <class Read>
		std::optional<std::wstring> ReadGrowing(Read read)
		{
			std::wstring buffer(MAX_PATH, L'\0');
			for (;;) {
				const DWORD length = read(buffer.data(), static_cast<DWORD>(buffer.size()));
				if (length == 0) {
					return std::nullopt;
				}
				if (length < buffer.size()) {
					buffer.resize(length);
					return buffer;
				}
				// Too small: `length` is the room needed, unless the name grows before the next call.
				buffer.resize(length);
			}
		}
	}

	std::optional<std::wstring> CurrentDirectory()
	{
		return ReadGrowing([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
	}

	std::optional<std::wstring> ShortPathName(const std::wstring& path)
	{
		return ReadGrowing(
			[&path](wchar_t* buffer, DWORD size) { return ::GetShortPathNameW(path.c_str(), buffer, size); });
	}
}
