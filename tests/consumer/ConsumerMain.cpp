// Uses a little of each public part, so that linking proves the framework's
// libraries provide what the public headers declare.
#include <cstdio>

#include "REL/Version.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

int main()
{
	const REL::Version version(1, 7, 23, 0);
	const auto wide = SFSE::Utf8ToWide(version.to_string("."));
	const bool linked = &SFSE::ReportFatalError != nullptr && &SFSE::DefaultTrampoline != nullptr;
	if (!wide || *wide != L"1.7.23.0" || !linked) {
		std::fputs("the framework does not link as its public headers promise\n", stderr);
		return 1;
	}
	return 0;
}
