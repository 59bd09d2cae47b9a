// A second module of the test program's process, built on the same framework
// layer: it has an address library instance of its own.
#include <cstdint>

#include "REL/DatabaseFormat.h"
#include "REL/ID.h"

extern "C" __declspec(dllexport) void SecondModuleTable(const REL::database::entry_t** table, std::uint64_t* count)
{
	const auto entries = REL::IDDatabase::instance().table();
	*table = entries.data();
	*count = entries.size();
}
