#pragma once

#include <filesystem>
#include <optional>

#include "common/LogCalls.h"

namespace SFSE::log
{
	// The host's log folder: Documents\My Games\Starfield\SFSE\Logs, or no value
	// when the Documents folder cannot be found.
	[[nodiscard]] std::optional<std::filesystem::path> log_directory();

	// Installs the logger "global" on "<plug-in name>.log" in the log folder as
	// the default logger: the file opened by its wide name and emptied, level
	// and flush level info, lines "[hh:mm:ss.mmm] [tid  ] [L] message" ended by
	// CRLF, each line also sent to an attached debugger. Without a folder, or
	// when the file cannot be opened, an error line goes to the current default
	// logger, which stays in place.
	void init();
}
