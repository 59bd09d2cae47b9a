#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The folder texts the game receives in place of its "My Games" folder, and
// the replacement functions the patched call sites lead to.

inline constexpr std::size_t kDirectoryBufferSize = 260;
inline constexpr std::size_t kMOTDBufferSize = 260;
inline constexpr std::string_view kMOTDMediaFolder = "Data/Textures/MOTD_Media/";

// The game folder text: the current directory with a backslash appended, read
// once and kept for the life of the process.
struct GameFolder
{
	std::string text;
	bool directoryRead;  // false when the directory could not be read or did not fit
};

// The game folder text from a zero-filled directory buffer of the system's.
[[nodiscard]] std::string GameFolderText(const char (&directory)[kDirectoryBufferSize]);
// `folder` and `relative` joined as paths, every '/' turned into '\'.
[[nodiscard]] std::wstring JoinWithBackslashes(std::wstring_view folder, std::wstring_view relative);

[[nodiscard]] const GameFolder& CurrentGameFolder() noexcept;

extern "C" [[nodiscard]] const char* GetGameFolder() noexcept;
[[nodiscard]] std::string GetMOTDMediaPath(std::string_view relative);

std::int32_t CopyGameFolder(char* buffer, std::uint64_t size) noexcept;
std::int32_t FillMOTDMediaPath(char* buffer) noexcept;

// Four functions with one body: each calls the game's routine saved in its own
// slot of SavedRoutines with the first three arguments unchanged and the game
// folder text as the fourth, as a tail call, so that any further arguments on
// the stack reach the routine unchanged.
extern "C" std::uintptr_t SavedRoutines[4];
extern "C" std::uint64_t ForwardWithGameFolder1(std::uint64_t, std::uint64_t, std::uint64_t, const char*);
extern "C" std::uint64_t ForwardWithGameFolder2(std::uint64_t, std::uint64_t, std::uint64_t, const char*);
extern "C" std::uint64_t ForwardWithGameFolder3(std::uint64_t, std::uint64_t, std::uint64_t, const char*);
extern "C" std::uint64_t ForwardWithGameFolder4(std::uint64_t, std::uint64_t, std::uint64_t, const char*);
