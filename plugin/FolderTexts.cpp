#include "FolderTexts.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "common/BoundedCopy.h"
#include "common/DirectoryNames.h"
#include "SFSE/API.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

namespace
{
	struct Spelling
	{
		std::optional<std::string> text;
		GameFolderSource source;
	};

	// `name` as the game's narrow file functions take it, or why they cannot.
	Spelling SpellForTheGame(const std::wstring& name, GameFolderSource source)
	{
		auto text = SFSE::ExactNarrowPath(name);
		if (!text) {
			return { std::nullopt, GameFolderSource::unspellable };
		}
		if (text->size() >= kDirectoryBufferSize) {
			return { std::nullopt, GameFolderSource::too_long };
		}
		return { std::move(text), source };
	}

	// The exact name first; its short form when the exact one has letters the
	// code page lacks or needs too many bytes in it.
	Spelling Spell(const std::wstring& directory, ShortNameLookup shortName)
	{
		auto exact = SpellForTheGame(directory, GameFolderSource::directory);
		if (exact.text) {
			return exact;
		}
		const auto shortForm = shortName(directory);
		if (!shortForm) {
			return exact;
		}
		auto shortened = SpellForTheGame(*shortForm, GameFolderSource::short_name);
		// A name the code page spells but too long says more than a letter it lacks.
		if (!shortened.text && exact.source == GameFolderSource::too_long) {
			return exact;
		}
		return shortened;
	}
}

GameFolder ChooseGameFolder(const std::optional<std::wstring>& directory, ShortNameLookup shortName)
{
	if (!directory) {
		return { "\\", {}, GameFolderSource::unreadable };
	}
	// A drive root already ends in its backslash.
	const auto shown = SFSE::Utf8ForMessage(JoinWithBackslashes(*directory, {}));
	auto [text, source] = Spell(*directory, shortName);
	if (!text) {
		return { "\\", shown, source };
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

namespace
{
	// The game keeps its saves and settings here: in a folder it cannot write
	// to they would fail one by one, long after the start.
	void RequireWritable(const GameFolder& folder)
	{
		if (const auto error = SFSE::CreateAndRemoveFileIn(folder.text); error != 0) {
			SFSE::ReportFatalError(fmt::format(
				"The game's folder cannot be written to: {}\n"
				"Creating a file there failed with code 0x{:08X}, so the game could not keep its saves and settings there. "
				"No game file was redirected.\n"
				"Move the game to a folder you can write to, for example C:\\Games\\Starfield, "
				"or remove the plug-in to keep these files in Documents\\My Games\\Starfield.",
				folder.shown, error));
		}
	}
}

void RequireUsableGameFolder()
{
	const auto& folder = CurrentGameFolder();
	switch (folder.source) {
	case GameFolderSource::directory:
	case GameFolderSource::short_name:
		break;
	case GameFolderSource::unreadable:
		SFSE::ReportFatalError(
			"The game's folder (the current directory) could not be read.\n"
			"No game file was redirected, so the game would otherwise write into the root of the drive.");
	case GameFolderSource::too_long:
		SFSE::ReportFatalError(fmt::format(
			"The game's folder is too long for the game: {}\n"
			"The game takes a folder of at most {} bytes in the system's code page, and neither its name "
			"nor a short name of it fits. No game file was redirected.\n"
			"A shorter folder name or path helps, for example C:\\Games\\Starfield.",
			folder.shown, kDirectoryBufferSize - 1));
	case GameFolderSource::unspellable:
		SFSE::ReportFatalError(fmt::format(
			"The game's folder has a name the game cannot use: {}\n"
			"It has letters outside the system's code page for file names, and no short name within it. "
			"No game file was redirected.\n"
			"Move the game to a folder named in plain letters (A to Z, digits), for example C:\\Games\\Starfield.",
			folder.shown));
	}
	RequireWritable(folder);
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
