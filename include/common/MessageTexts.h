#pragma once

#include <string_view>

namespace common
{
	// The last line of a message box about a fault that nothing on the
	// player's side mends.
	inline constexpr std::string_view kReportWithLog = "Report it on the plug-in's page, with your log.";

	// The last line of a message box about memory the system did not give.
	inline constexpr std::string_view kCloseOtherPrograms =
		"Close other programs and start the game again; if this box comes back, report it on the plug-in's page, with "
		"your log.";

	// The last line of a message box about a script extender that started the
	// plug-in in a way it does not support.
	inline constexpr std::string_view kUpdateTheScriptExtender =
		"Update the script extender, then start the game again; if this box comes back, report it on the plug-in's "
		"page, with your log.";
}
