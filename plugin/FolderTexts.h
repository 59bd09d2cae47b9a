#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The folder texts the game receives in place of its "My Games" folder, and
// the replacement functions the patched call sites lead to.

// The game's buffers for its folders and the paths below them: the game folder
// text, with its terminating zero, must fit one.
inline constexpr std::size_t kDirectoryBufferSize = 260;
inline constexpr std::size_t kMOTDBufferSize = 260;
inline constexpr std::string_view kMOTDMediaFolder = "Data/Textures/MOTD_Media/";
// The bytes of the game's buffers, terminating zero included, that its own
// names below the game folder need: "Saves\" and save names of about 70 bytes.
inline constexpr std::size_t kRoomForGameNames = 80;
// So a folder text that leaves the game that room also leaves the MOTD media
// folder room below it, and the text the game gets is always the one to build
// the MOTD media text from.
static_assert(kRoomForGameNames > kMOTDMediaFolder.size());

// Where the game folder text comes from, or why there is none the game can use.
// The game counts the folder in bytes of the file-system code page, where a
// letter may take two.
enum class GameFolderSource
{
	directory,    // the current directory's name, spelled in the code page
	short_name,   // its short (8.3) form: the name has letters the code page lacks, or is too long in it
	unreadable,   // the system gives no current directory
	too_long,     // the name, or a short form of it, is spelled but does not fit kDirectoryBufferSize
	unspellable,  // neither the name nor a short form of it can be spelled in the code page
};

// The game folder: the current directory with a backslash appended.
struct GameFolder
{
	std::string text;     // what the game gets, narrow; a lone backslash when unusable
	std::string shown;    // the folder by its real name, in UTF-8, ending in one backslash, for messages and the log
	std::wstring name;    // the folder by its real name, as the system gives it
	GameFolderSource source;
};

using ShortNameLookup = std::optional<std::wstring> (*)(const std::wstring& path);

// The game folder for the current directory's name (no value: unreadable). The
// game's routines take narrow texts, so the text must name the same folder
// when the narrow file functions read it back. Of the name and its short form,
// the text is the first that leaves the game kRoomForGameNames, else the
// shorter that fits at all.
[[nodiscard]] GameFolder ChooseGameFolder(const std::optional<std::wstring>& directory, ShortNameLookup shortName);
// The bytes of the game's buffers left below a game folder text, for the
// names the game adds and their terminating zero (0 when the text fills them).
[[nodiscard]] std::size_t RoomLeftBelow(std::string_view text);
[[nodiscard]] bool MOTDMediaTextFits(std::string_view text);

// Chosen on first use and kept for the life of the process.
[[nodiscard]] const GameFolder& CurrentGameFolder();
// Ends the process through SFSE::ReportFatalError unless the game can use the
// game folder text and make a new file in the folder. Then logs what the game
// will lack there (room for its own names, the MOTD media) and the saves it
// leaves behind in the Documents folder.
void RequireUsableGameFolder();

// Only reads the text once the hooks are installed (installation chooses it first).
extern "C" [[nodiscard]] const char* GetGameFolder() noexcept;
[[nodiscard]] std::string GetMOTDMediaPath(std::string_view relative);

std::int32_t CopyGameFolder(char* buffer, std::uint64_t size) noexcept;
std::int32_t FillMOTDMediaPath(char* buffer) noexcept;

// Functions with one body, one for each forwarding hook of HookRows.inc: each
// calls the game's routine saved in its own slot of SavedRoutines with the
// first three arguments unchanged and the game folder text as the fourth, as a
// tail call, so that any further arguments on the stack reach the routine
// unchanged. Both arrays have kForwarderCount elements (HookTable.h), in the
// order of the rows.
using ForwardWithGameFolderFunction = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, const char*) noexcept;
extern "C" std::uintptr_t SavedRoutines[];
extern "C" const ForwardWithGameFolderFunction ForwardWithGameFolderFunctions[];
