#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/LogCalls.h"

namespace SFSE::log
{
	// The host's log folder: Documents\My Games\Starfield\SFSE\Logs, or no value
	// when the Documents folder cannot be found.
	[[nodiscard]] std::optional<std::filesystem::path> log_directory();

	// The name of the log file that a start tries `number`th, from 1: the
	// plug-in's name with ".log", then "-2.log", "-3.log" and so on beside it.
	[[nodiscard]] std::string LogFileName(std::string_view pluginName, int number);

	// Installs the logger "global" on "<plug-in name>.log" in the log folder as
	// the default logger: the file opened by its wide name and emptied, level
	// and flush level info, lines "[hh:mm:ss.mmm] [tid  ] [L] message" ended by
	// CRLF, each line also sent to an attached debugger. While another running
	// start holds that file, the next name of LogFileName that none holds is
	// taken instead, so that each start keeps a whole log of its own. Without a
	// folder, or when no file can be opened, an error line goes to the current
	// default logger, which stays in place.
	void init();
}
