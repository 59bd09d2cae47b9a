#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The folder texts the game receives in place of its "My Games" folder, and
// the replacement functions the patched call sites lead to.

// The game folder text holds at most this many bytes less one before its backslash.
inline constexpr std::size_t kDirectoryBufferSize = 260;
inline constexpr std::size_t kMOTDBufferSize = 260;
inline constexpr std::string_view kMOTDMediaFolder = "Data/Textures/MOTD_Media/";

// Where the game folder text comes from, or why there is none the game can use.
// The game counts the folder in bytes of the file-system code page, where a
// letter may take two.
enum class GameFolderSource
{
	directory,    // the current directory's name, spelled in the code page within kDirectoryBufferSize
	short_name,   // its short (8.3) form: the name has letters the code page lacks, or is too long in it
	unreadable,   // the system gives no current directory
	too_long,     // the name, or a short form of it, is spelled but does not fit kDirectoryBufferSize
	unspellable,  // neither the name nor a short form of it can be spelled in the code page
};

// The game folder: the current directory with a backslash appended.
struct GameFolder
{
	std::string text;   // what the game gets, narrow; a lone backslash when unusable
	std::string shown;  // the folder by its real name, in UTF-8, ending in one backslash, for messages and the log
	GameFolderSource source;
};

using ShortNameLookup = std::optional<std::wstring> (*)(const std::wstring& path);

// The game folder for the current directory's name (no value: unreadable). The
// game's routines take narrow texts, so the text must name the same folder
// when the narrow file functions read it back.
[[nodiscard]] GameFolder ChooseGameFolder(const std::optional<std::wstring>& directory, ShortNameLookup shortName);
// `folder` and `relative` joined as paths, every '/' turned into '\'.
[[nodiscard]] std::wstring JoinWithBackslashes(std::wstring_view folder, std::wstring_view relative);

// Chosen on first use and kept for the life of the process.
[[nodiscard]] const GameFolder& CurrentGameFolder();
// Ends the process through SFSE::ReportFatalError unless the game can use the
// game folder text and make a new file in the folder.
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
using ForwardWithGameFolderFunction = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, const char*);
extern "C" std::uintptr_t SavedRoutines[];
extern "C" const ForwardWithGameFolderFunction ForwardWithGameFolderFunctions[];
