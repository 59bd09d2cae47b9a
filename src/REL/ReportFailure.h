#pragma once

#include <source_location>

#include "REL/DatabaseFormat.h"

namespace REL::database
{
	// Ends the process through SFSE::ReportFatalError with failure_message().
	[[noreturn]] void report_failure(
		status outcome,
		const failure_context& context,
		const std::source_location& location = std::source_location::current());
}
