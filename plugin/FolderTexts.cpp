#include "FolderTexts.h"

#include <algorithm>
#include <cstring>

#include <windows.h>

#include "common/BoundedCopy.h"
#include "common/TextConversion.h"

std::uintptr_t SavedRoutines[4] = {};

std::string GameFolderText(const char (&directory)[kDirectoryBufferSize])
{
	std::string text(directory, ::strnlen(directory, kDirectoryBufferSize));
	text += '\\';
	return text;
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

const GameFolder& CurrentGameFolder() noexcept
{
	static const GameFolder folder = [] {
		char directory[kDirectoryBufferSize] = {};
		const DWORD length = ::GetCurrentDirectoryA(kDirectoryBufferSize, directory);
		const bool read = length != 0 && length < kDirectoryBufferSize;
		return GameFolder{ GameFolderText(directory), read };
	}();
	return folder;
}

extern "C" const char* GetGameFolder() noexcept
{
	return CurrentGameFolder().text.c_str();
}

std::string GetMOTDMediaPath(std::string_view relative)
{
	const auto folder = SFSE::NarrowPathToWide(GetGameFolder()).value_or(std::wstring{});
	const auto media = SFSE::NarrowPathToWide(relative).value_or(std::wstring{});
	return SFSE::WidePathToNarrow(JoinWithBackslashes(folder, media)).value_or(std::string{});
}

std::int32_t CopyGameFolder(char* buffer, std::uint64_t size) noexcept
{
	return SFSE::BoundedCopy(buffer, size, GetGameFolder());
}

std::int32_t FillMOTDMediaPath(char* buffer) noexcept
{
	return SFSE::BoundedCopy(buffer, kMOTDBufferSize, GetMOTDMediaPath(kMOTDMediaFolder));
}
