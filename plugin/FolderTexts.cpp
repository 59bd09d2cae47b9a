#include "FolderTexts.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "common/BoundedCopy.h"
#include "common/DirectoryNames.h"
#include "SFSE/API.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

std::uintptr_t SavedRoutines[4] = {};

namespace
{
	struct Spelling
	{
		std::optional<std::string> text;
		GameFolderSource source;
	};

	Spelling Spell(const std::wstring& directory, ShortNameLookup shortName)
	{
		if (auto exact = SFSE::ExactNarrowPath(directory)) {
			return { std::move(exact), GameFolderSource::directory };
		}
		if (const auto shortForm = shortName(directory)) {
			if (auto exact = SFSE::ExactNarrowPath(*shortForm)) {
				return { std::move(exact), GameFolderSource::short_name };
			}
		}
		return { std::nullopt, GameFolderSource::unspellable };
	}
}

GameFolder ChooseGameFolder(const std::optional<std::wstring>& directory, ShortNameLookup shortName)
{
	if (!directory) {
		return { "\\", {}, GameFolderSource::unreadable };
	}
	const auto shown = SFSE::Utf8ForMessage(*directory) + '\\';
	auto [text, source] = Spell(*directory, shortName);
	if (!text) {
		return { "\\", shown, source };
	}
	if (text->size() >= kDirectoryBufferSize) {
		return { "\\", shown, GameFolderSource::unreadable };
	}
	return { *text + '\\', shown, source };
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

const GameFolder& CurrentGameFolder()
{
	static const GameFolder folder = ChooseGameFolder(SFSE::CurrentDirectory(), &SFSE::ShortPathName);
	return folder;
}

void RequireUsableGameFolder()
{
	const auto& folder = CurrentGameFolder();
	if (folder.source == GameFolderSource::unreadable) {
		SFSE::ReportFatalError(fmt::format(
			"The game's folder (the current directory) could not be read or is longer than {} characters.\n"
			"No game file was redirected, so the game would otherwise write into the root of the drive.",
			kDirectoryBufferSize - 1));
	}
	if (folder.source == GameFolderSource::unspellable) {
		SFSE::ReportFatalError(fmt::format(
			"The game's folder has a name the game cannot use: {}\n"
			"It has letters outside the system's code page for file names, and no short name within it. "
			"No game file was redirected.\n"
			"Move the game to a folder named in plain letters (A to Z, digits), for example C:\\Games\\Starfield.",
			folder.shown));
	}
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
	// A game thread runs this from inside the game's code: nothing may be thrown back into it.
	try {
		return SFSE::BoundedCopy(buffer, kMOTDBufferSize, GetMOTDMediaPath(kMOTDMediaFolder));
	} catch (...) {
		SFSE::ReportCaughtException("failed to build the MOTD media folder");
	}
}
