#include "common/DirectoryNames.h"

#include <algorithm>
#include <memory>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/ReadGrowing.h"

namespace common
{
	namespace
	{
		constexpr unsigned kWriteCheckAttempts = 100;

		struct TaskMemoryDeleter
		{
			void operator()(wchar_t* memory) const noexcept { ::CoTaskMemFree(memory); }
		};

		struct FindCloser
		{
			void operator()(HANDLE find) const noexcept { ::FindClose(find); }
		};

		bool NameTaken(DWORD error) noexcept
		{
			return error == ERROR_FILE_EXISTS || error == ERROR_SHARING_VIOLATION;
		}

		bool HasExtension(std::wstring_view name, std::wstring_view extension)
		{
			if (name.size() <= extension.size() || name[name.size() - extension.size() - 1] != L'.') {
				return false;
			}
			const auto ending = name.substr(name.size() - extension.size());
			return ::CompareStringOrdinal(ending.data(), static_cast<int>(ending.size()), extension.data(),
					   static_cast<int>(extension.size()), TRUE) == CSTR_EQUAL;
		}
	}

	std::wstring JoinWithBackslashes(std::wstring_view folder, std::wstring_view relative)
	{
		std::wstring joined(folder);
		if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') {
			joined += L'\\';
		}
		joined += relative;
		std::replace(joined.begin(), joined.end(), L'/', L'\\');
		return joined;
	}

	std::optional<std::wstring> CurrentDirectory()
	{
		return ReadGrowing([](wchar_t* buffer, DWORD room) { return ::GetCurrentDirectoryW(room, buffer); });
	}

	std::optional<std::wstring> ShortPathName(const std::wstring& path)
	{
		return ReadGrowing(
			[&path](wchar_t* buffer, DWORD room) { return ::GetShortPathNameW(path.c_str(), buffer, room); });
	}

	std::optional<std::wstring> FullPathName(const std::wstring& path)
	{
		return ReadGrowing([&path](wchar_t* buffer, DWORD room) {
			return ::GetFullPathNameW(path.c_str(), room, buffer, nullptr);
		});
	}

	std::optional<std::wstring> DocumentsFolder()
	{
		wchar_t* documents = nullptr;
		const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents);
		const std::unique_ptr<wchar_t, TaskMemoryDeleter> release(documents);
		if (result != S_OK || documents == nullptr) {
			return std::nullopt;
		}
		return std::wstring(documents);
	}

	std::wstring LongPathForm(std::wstring_view path)
	{
		if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
			return std::wstring(path);
		}
		if (path.starts_with(L"\\\\")) {
			return L"\\\\?\\UNC\\" + std::wstring(path.substr(2));
		}
		return L"\\\\?\\" + std::wstring(path);
	}

	std::wstring WriteCheckFileName(std::uint32_t processId, unsigned attempt)
	{
		return fmt::format(L"write-check-{:08X}-{:02}.tmp", processId, attempt);
	}

	std::uint32_t CreateAndRemoveFileIn(const std::wstring& folder)
	{
		const auto longFolder = LongPathForm(folder);
		DWORD error = ERROR_SUCCESS;
		for (unsigned attempt = 0; attempt < kWriteCheckAttempts; ++attempt) {
			const auto path = JoinWithBackslashes(longFolder, WriteCheckFileName(::GetCurrentProcessId(), attempt));
			const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
				FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
			if (file != INVALID_HANDLE_VALUE) {
				::CloseHandle(file);
				return 0;
			}
			error = ::GetLastError();
			if (!NameTaken(error)) {
				break;
			}
		}
		return error;
	}

	bool IsNameTooLong(std::uint32_t error) noexcept
	{
		return error == ERROR_FILENAME_EXCED_RANGE;
	}

	std::optional<std::size_t> CountFilesWithExtension(const std::wstring& folder, std::wstring_view extension)
	{
		WIN32_FIND_DATAW entry{};
		const HANDLE first = ::FindFirstFileExW(JoinWithBackslashes(LongPathForm(folder), L"*").c_str(), FindExInfoBasic, &entry,
			FindExSearchNameMatch, nullptr, 0);
		if (first == INVALID_HANDLE_VALUE) {
			const DWORD error = ::GetLastError();
			return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::optional<std::size_t>(0) : std::nullopt;
		}
		const std::unique_ptr<void, FindCloser> find(first);
		std::size_t count = 0;
		do {
			count += (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && HasExtension(entry.cFileName, extension);
		} while (::FindNextFileW(first, &entry));
		return ::GetLastError() == ERROR_NO_MORE_FILES ? std::optional(count) : std::nullopt;
	}
}
