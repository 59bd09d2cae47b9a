// A plug-in module without an SFSEPlugin_Version export: SFSE::Init still
// completes, with an empty name and version 0.0.0.0.
#include <windows.h>

#include <gtest/gtest.h>

#include "REL/Version.h"
#include "SFSE/API.h"
#include "SFSE/InitTestSupport.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace host = fixtures::host;

	TEST(InitWithoutVersionRecord, KeepsTheStartIdentity)
	{
		// If this program did export the record, SFSE::Init would find a name and a version, and
		// the checks below would prove nothing.
		ASSERT_EQ(::GetProcAddress(::GetModuleHandleW(nullptr), "SFSEPlugin_Version"), nullptr);
		host::Reset();
		init_support::EnterGameFolderWithAddressLibrary(L"init_without_record_game");

		SFSE::Init(host::Load());

		EXPECT_EQ(SFSE::GetPluginName(), "");
		EXPECT_EQ(SFSE::GetPluginVersion(), REL::Version(0, 0, 0, 0));
		EXPECT_EQ(SFSE::GetPluginHandle(), host::kHandle);
		// With an empty name the file read is ".log". The two spaces before the version stand on
		// either side of that empty name.
		const auto lines = init_support::LogLines("");
		ASSERT_EQ(lines.size(), 4u);
		EXPECT_TRUE(lines.front().ends_with("[I]  v0.0.0.0")) << lines.front();
	}
}
