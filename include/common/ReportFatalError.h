#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

// The fatal report lives at the bottom, in common, so that every layer can
// stop through it, REL too; it keeps the name SFSE::ReportFatalError, the
// framework's name for it that plug-ins built on the framework call.
namespace SFSE
{
	// The longest box text, "file(line): message", in UTF-8 bytes; the report
	// needs no memory for a text up to this length, in the box and in the log.
	inline constexpr std::size_t kFatalReportBytes = 4096;

	// The one way to stop on an error start-up or the game cannot get past:
	// logs `message` at critical level, shows "file(line): message" in a message
	// box captioned with this module's file name, then terminates the process
	// with exit code 1. Build `message` with fmt::format.
	[[noreturn]] void ReportFatalError(
		std::string_view message,
		const std::source_location& location = std::source_location::current()) noexcept;
}
