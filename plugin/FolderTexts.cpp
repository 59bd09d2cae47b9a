#include "FolderTexts.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "SFSE/API.h"
#include "common/BoundedCopy.h"
#include "common/DirectoryNames.h"
#include "common/LogCalls.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

namespace
{
	// The name, or its short form, with its backslash as the game's narrow file
	// functions take it; no text when the code page cannot spell it.
	struct Spelling
	{
		std::optional<std::string> text;
		GameFolderSource source;
	};

	Spelling SpellForTheGame(const std::wstring& name, GameFolderSource source)
	{
		auto text = common::ExactNarrowPath(name);
		if (!text) {
			return { std::nullopt, source };
		}
		return { *text + '\\', source };
	}

	bool Fits(const Spelling& spelling)
	{
		return spelling.text && spelling.text->size() < kDirectoryBufferSize;
	}

	bool LeavesRoom(const Spelling& spelling)
	{
		return Fits(spelling) && RoomLeftBelow(*spelling.text) >= kRoomForGameNames;
	}

	// Neither leaves the game its room: the shorter that fits, the exact one
	// when both are as long; or why none fits.
	Spelling ShorterThatFits(Spelling exact, Spelling shortened)
	{
		if (Fits(exact) && (!Fits(shortened) || exact.text->size() <= shortened.text->size())) {
			return exact;
		}
		if (Fits(shortened)) {
			return shortened;
		}
		// A name the code page spells but too long says more than a letter it lacks.
		const bool spelled = exact.text || shortened.text;
		return { std::nullopt, spelled ? GameFolderSource::too_long : GameFolderSource::unspellable };
	}

	// The exact name unless it leaves the game too little room, as long names
	// and names with letters the code page lacks do; then its short form.
	Spelling Spell(const std::wstring& directory, ShortNameLookup shortName)
	{
		auto exact = SpellForTheGame(directory, GameFolderSource::directory);
		if (LeavesRoom(exact)) {
			return exact;
		}
		const auto shortForm = shortName(directory);
		auto shortened = shortForm ? SpellForTheGame(*shortForm, GameFolderSource::short_name)
		                           : Spelling{ std::nullopt, GameFolderSource::short_name };
		if (LeavesRoom(shortened)) {
			return shortened;
		}
		return ShorterThatFits(std::move(exact), std::move(shortened));
	}
}

GameFolder ChooseGameFolder(const std::optional<std::wstring>& directory, ShortNameLookup shortName)
{
	if (!directory) {
		return { "\\", {}, {}, GameFolderSource::unreadable };
	}
	// A drive root already ends in its backslash.
	const auto shown = common::Utf8ForMessage(common::JoinWithBackslashes(*directory, {}));
	auto [text, source] = Spell(*directory, shortName);
	return { text.value_or("\\"), shown, *directory, source };
}

std::size_t RoomLeftBelow(std::string_view text)
{
	return text.size() < kDirectoryBufferSize ? kDirectoryBufferSize - text.size() : 0;
}

bool MOTDMediaTextFits(std::string_view text)
{
	return RoomLeftBelow(text) > kMOTDMediaFolder.size();
}

const GameFolder& CurrentGameFolder()
{
	static const GameFolder folder = ChooseGameFolder(common::CurrentDirectory(), &common::ShortPathName);
	return folder;
}

namespace
{
	// The game's saves, as it names them, and where it keeps them below its folder.
	constexpr std::wstring_view kSaveFileExtension = L"sfs";
	constexpr std::wstring_view kSavesFolder = L"Saves";
	constexpr std::wstring_view kDocumentsGameFolder = L"My Games\\Starfield";

	// The game's buffers also hold the folder's final backslash and the zero.
	constexpr std::size_t kLongestFolderPath = kDirectoryBufferSize - 2;

	[[noreturn]] void RefuseTooLong(const GameFolder& folder)
	{
		SFSE::ReportFatalError(fmt::format(
			"The game's folder is too long for the game: {}\n"
			"The game takes a folder path of at most {} bytes in the system's code page, without its final "
			"backslash, and neither its name nor a short name of it fits. No game file was redirected.\n"
			"Move the game to a folder with a shorter path, for example C:\\Games\\Starfield.",
			folder.shown, kLongestFolderPath));
	}

	// A file the game keeps in its folder, to see where the game's calls take it.
	constexpr std::wstring_view kGameFileName = L"StarfieldPrefs.ini";

	// The game's narrow calls resolve its folder text as the system resolves
	// any path not in the long-path form: a folder whose name ends in a dot
	// loses the dot there, and its files would be looked for in another
	// folder, or in none. The write check, in the long-path form, cannot see that.
	bool TheGameReachesTheFolder(const GameFolder& folder)
	{
		const auto text = common::NarrowPathToWide(folder.text);
		if (!text || text->empty()) {
			return false;
		}
		const auto resolved = common::FullPathName(*text + std::wstring(kGameFileName));
		const std::wstring_view withoutBackslash(text->data(), text->size() - 1);
		return resolved == common::JoinWithBackslashes(withoutBackslash, kGameFileName);
	}

	void RequireTheGameReachesTheFolder(const GameFolder& folder)
	{
		if (!TheGameReachesTheFolder(folder)) {
			SFSE::ReportFatalError(fmt::format(
				"The game's folder has a name the game's calls would change: {}\n"
				"The name of the folder, or of a folder above it, ends in a dot, which the system drops from the "
				"paths the game gives it, so the game would look for its files in another folder or in none. "
				"No game file was redirected.\n"
				"Rename the folder without the dot at the end, for example C:\\Games\\Starfield.",
				folder.shown));
		}
	}

	// The game keeps its saves and settings here: in a folder it cannot write
	// to they would fail one by one, long after the start.
	void RequireWritable(const GameFolder& folder)
	{
		const auto error = common::CreateAndRemoveFileIn(folder.name);
		if (common::IsNameTooLong(error)) {
			RefuseTooLong(folder);
		}
		if (error != 0) {
			SFSE::ReportFatalError(fmt::format(
				"The game's folder cannot be written to: {}\n"
				"Creating a file there failed with code 0x{:08X}, so the game could not keep its saves and settings there. "
				"No game file was redirected.\n"
				"Move the game to a folder you can write to, for example C:\\Games\\Starfield, "
				"or remove the plug-in to keep these files in Documents\\My Games\\Starfield.",
				folder.shown, error));
		}
	}

	// Found only long after the start, save by save, unless said now.
	void WarnOfWhatTheGameLacks(const GameFolder& folder)
	{
		const auto room = RoomLeftBelow(folder.text);
		if (room < kRoomForGameNames) {
			SFSE::log::warn(
				"The game's folder leaves the game too little room for the names of its own files: {}\n"
				"As the game gets it{}, the folder's path is {} bytes without its final backslash; of the {} bytes of the "
				"game's paths that leaves {} after the backslash for the names below it, fewer than the {} its saves can "
				"need, so saving may fail. A shorter folder path helps, for example C:\\Games\\Starfield.",
				folder.shown, folder.source == GameFolderSource::short_name ? ", by its short name" : "",
				folder.text.size() - 1, kDirectoryBufferSize, room, kRoomForGameNames);
		}
		if (!MOTDMediaTextFits(folder.text)) {
			const auto media = common::NarrowPathToWide(kMOTDMediaFolder).value_or(std::wstring{});
			SFSE::log::warn(
				"The game will find no MOTD media (the pictures of its message of the day) below its folder: {}\n"
				"{} needs {} bytes as the game gets it, with the zero that ends it, where the game holds {}. "
				"Saves and settings are not affected.",
				folder.shown, common::Utf8ForMessage(common::JoinWithBackslashes(folder.name, media)),
				folder.text.size() + media.size() + 1, kMOTDBufferSize);
		}
	}

	std::wstring SavesBelow(const std::wstring& folder)
	{
		return common::JoinWithBackslashes(folder, kSavesFolder);
	}

	// "My saves are gone" is the first thing a player asks: the game now
	// starts as if fresh. Only reads; a folder that cannot be read is passed over.
	void LogSavesLeftInDocuments(const GameFolder& folder)
	{
		const auto documents = common::DocumentsFolder();
		if (!documents) {
			return;
		}
		const auto earlier = SavesBelow(common::JoinWithBackslashes(*documents, kDocumentsGameFolder));
		const auto left = common::CountFilesWithExtension(earlier, kSaveFileExtension);
		const auto present = common::CountFilesWithExtension(SavesBelow(folder.name), kSaveFileExtension);
		if (left.value_or(0) == 0 || present != 0u) {
			return;
		}
		SFSE::log::info(
			"Saves from before the plug-in stay in {} ({} save file{}): the plug-in does not move them, and the game "
			"now keeps its saves in {}. Copy them there to go on with them.",
			common::Utf8ForMessage(common::JoinWithBackslashes(earlier, {})), *left, *left == 1 ? "" : "s",
			common::Utf8ForMessage(common::JoinWithBackslashes(SavesBelow(folder.name), {})));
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
			"No game file was redirected, so the game would otherwise write into the root of the drive.\n"
			"Start the game again through the script extender, from its own folder.");
	case GameFolderSource::too_long:
		RefuseTooLong(folder);
	case GameFolderSource::unspellable:
		SFSE::ReportFatalError(fmt::format(
			"The game's folder has a name the game cannot use: {}\n"
			"It has letters outside the system's code page for file names, and no short name within it. "
			"No game file was redirected.\n"
			"Move the game to a folder named in plain letters (A to Z, digits), for example C:\\Games\\Starfield.",
			folder.shown));
	}
	RequireTheGameReachesTheFolder(folder);
	RequireWritable(folder);
	WarnOfWhatTheGameLacks(folder);
	LogSavesLeftInDocuments(folder);
}

extern "C" const char* GetGameFolder() noexcept
{
	return CurrentGameFolder().text.c_str();
}

std::string GetMOTDMediaPath(std::string_view relative)
{
	const auto folder = common::NarrowPathToWide(GetGameFolder()).value_or(std::wstring{});
	const auto media = common::NarrowPathToWide(relative).value_or(std::wstring{});
	return common::WidePathToNarrow(common::JoinWithBackslashes(folder, media)).value_or(std::string{});
}

std::int32_t CopyGameFolder(char* buffer, std::uint64_t size) noexcept
{
	return common::BoundedCopy(buffer, size, GetGameFolder());
}

std::int32_t FillMOTDMediaPath(char* buffer) noexcept
{
	// A game thread runs this from inside the game's code: nothing may be thrown back into it.
	try {
		return common::BoundedCopy(buffer, kMOTDBufferSize, GetMOTDMediaPath(kMOTDMediaFolder));
	} catch (...) {
		SFSE::ReportCaughtException("failed to build the MOTD media folder");
	}
}
