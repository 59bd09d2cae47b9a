#pragma once

#include <string_view>

namespace common
{
	// The last line of a message box about a fault that nothing on the
	// player's side mends.
	inline constexpr std::string_view kReportWithLog = "Report it on the plug-in's page, with your log.";
}
