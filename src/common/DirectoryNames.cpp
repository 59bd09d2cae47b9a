#include "common/DirectoryNames.h"

#include <windows.h>

#include <fmt/format.h>

#include "common/ReadGrowing.h"

namespace SFSE
{
	std::optional<std::wstring> CurrentDirectory()
	{
		return ReadGrowing([](wchar_t* buffer, DWORD room) { return ::GetCurrentDirectoryW(room, buffer); });
	}

	std::optional<std::wstring> ShortPathName(const std::wstring& path)
	{
		return ReadGrowing(
			[&path](wchar_t* buffer, DWORD room) { return ::GetShortPathNameW(path.c_str(), buffer, room); });
	}

	std::uint32_t CreateAndRemoveFileIn(const std::string& folder)
	{
		// Short, so that it fits wherever the game's own file names fit; unique
		// among game copies started from one folder at once.
		const auto path = fmt::format("{}write-check-{}.tmp", folder, ::GetCurrentProcessId());
		const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
			FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
		if (file == INVALID_HANDLE_VALUE) {
			return ::GetLastError();
		}
		::CloseHandle(file);
		return 0;
	}
}
