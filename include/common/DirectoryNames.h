#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common
{
	// The process's current directory, however long; no value when the system
	// gives none.
	[[nodiscard]] std::optional<std::wstring> CurrentDirectory();

	// The short (8.3) form of an existing path, however long; no value when the
	// system gives none. Components without a short name keep their long name.
	[[nodiscard]] std::optional<std::wstring> ShortPathName(const std::wstring& path);

	// The full path the file functions make of `path` when it is not in the
	// long-path form: the system's own resolution, which drops a component's
	// last dot, among others; no value when the system gives none.
	[[nodiscard]] std::optional<std::wstring> FullPathName(const std::wstring& path);

	// The current user's Documents folder; no value when the system gives none.
	[[nodiscard]] std::optional<std::wstring> DocumentsFolder();

	// `folder` and `relative` joined as paths, with a backslash between unless
	// the folder ends in a separator, and every '/' turned into '\'.
	[[nodiscard]] std::wstring JoinWithBackslashes(std::wstring_view folder, std::wstring_view relative);

	// A full path in the form that the wide file functions take at any length
	// ("\\?\C:\...", "\\?\UNC\server\share\..."); a path already in it is kept.
	[[nodiscard]] std::wstring LongPathForm(std::wstring_view path);

	// The name of the write check's file for this process, attempt 0 to 99: of
	// one length for every process id.
	[[nodiscard]] std::wstring WriteCheckFileName(std::uint32_t processId, unsigned attempt);

	// Creates a new file in `folder` (a full path), reached by its long-path
	// form so that only a refusal to write can fail it, never the path's
	// length, and removes it at once (also should the process end in between).
	// A file of that name left behind, or one in use, is passed over for the
	// next name. 0 when that worked, else the system's error code.
	[[nodiscard]] std::uint32_t CreateAndRemoveFileIn(const std::wstring& folder);
	// The system's error code says that a path or name is too long.
	[[nodiscard]] bool IsNameTooLong(std::uint32_t error) noexcept;

	// How many files in `folder` have a name ending in `extension` ("sfs"), in
	// any case; 0 when there is no such folder, no value when it cannot be read.
	[[nodiscard]] std::optional<std::size_t> CountFilesWithExtension(const std::wstring& folder, std::wstring_view extension);
}
