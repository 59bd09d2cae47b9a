#include "common/SameDirectory.h"

#include <optional>

#include <windows.h>

namespace common
{
	namespace
	{
		struct identity
		{
			DWORD volume;
			DWORD index_high;
			DWORD index_low;

			friend bool operator==(const identity&, const identity&) = default;
		};

		std::optional<identity> IdentityOf(const std::wstring& directory) noexcept
		{
			const HANDLE handle = ::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
				FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
				nullptr);
			if (handle == INVALID_HANDLE_VALUE) {
				return std::nullopt;
			}
			BY_HANDLE_FILE_INFORMATION information{};
			const bool read = ::GetFileInformationByHandle(handle, &information) != 0;
			::CloseHandle(handle);
			if (!read) {
				return std::nullopt;
			}
			return identity{ information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow };
		}
	}

	bool SameDirectory(const std::wstring& a, const std::wstring& b) noexcept
	{
		const auto first = IdentityOf(a);
		return first && first == IdentityOf(b);
	}
}
