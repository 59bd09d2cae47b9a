// Uses a little of each layer, so that linking proves the framework's
// libraries provide what the public headers declare.
#include <cstdio>
#include <source_location>
#include <string_view>

#include "REL/ID.h"
#include "REL/Version.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

int main()
{
	// Read through volatile, so that the linker must find each of them.
	void (*volatile report)(std::string_view, const std::source_location&) noexcept = &SFSE::ReportFatalError;
	SFSE::Trampoline& (*volatile trampoline)() = &SFSE::DefaultTrampoline;
	REL::IDDatabase& (*volatile database)() = &REL::IDDatabase::instance;

	const auto wide = SFSE::Utf8ToWide(REL::Version(1, 7, 23, 0).to_string("."));
	if (!wide || *wide != L"1.7.23.0" || !report || !trampoline || !database) {
		std::fputs("the framework does not link as its public headers promise\n", stderr);
		return 1;
	}
	return 0;
}
