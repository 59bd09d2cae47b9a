/*
 * Checks the process-wide host record directly and through the SFSE accessors, without calling
 * Init. The tests share that one record, so each must leave it at its start values.
 */
#include <gtest/gtest.h>

#include "SFSE/API.h"

namespace
{
	TEST(HostState, HoldsItsStartValuesBeforeInit)
	{
		EXPECT_EQ(SFSE::GetPluginHandle(), 0xFFFFFFFFu);
		EXPECT_EQ(SFSE::GetMessagingInterface(), nullptr);
		EXPECT_EQ(SFSE::GetTrampolineInterface(), nullptr);
		EXPECT_EQ(SFSE::GetPluginName(), "");
		EXPECT_EQ(SFSE::GetPluginVersion(), REL::Version(0, 0, 0, 0));

		auto& state = SFSE::detail::HostState::get();
		EXPECT_EQ(state.pluginAuthor, "");
		EXPECT_EQ(state.menuInterface, nullptr);
		EXPECT_EQ(state.taskInterface, nullptr);
		EXPECT_TRUE(state.initCallbacks.empty());
		EXPECT_FALSE(state.initialised);
		// Taking the lock shows that nobody holds it; it is released at once because the record
		// outlives the test.
		ASSERT_TRUE(state.lock.try_lock());
		state.lock.unlock();
	}

	TEST(HostState, IsOneRecordForTheProcess)
	{
		EXPECT_EQ(&SFSE::detail::HostState::get(), &SFSE::detail::HostState::get());
	}

	TEST(HostState, AccessorsReadTheRecord)
	{
		auto& state = SFSE::detail::HostState::get();
		const SFSE::MessagingInterface messaging{};
		const SFSE::TrampolineInterface trampoline{};
		state.pluginName = "Tormelquistravando";
		state.pluginVersion = REL::Version(5, 0, 0, 0);
		state.pluginHandle = 3;
		state.messagingInterface = &messaging;
		state.trampolineInterface = &trampoline;

		EXPECT_EQ(SFSE::GetPluginName(), "Tormelquistravando");
		EXPECT_EQ(SFSE::GetPluginVersion(), REL::Version(5, 0, 0, 0));
		EXPECT_EQ(SFSE::GetPluginHandle(), 3u);
		EXPECT_EQ(SFSE::GetMessagingInterface(), &messaging);
		EXPECT_EQ(SFSE::GetTrampolineInterface(), &trampoline);

		// The record still points at the two local interfaces, so it is reset before they go out
		// of scope. The checks above are EXPECTs, which let a failed test reach this point.
		state.pluginName = {};
		state.pluginVersion = {};
		state.pluginHandle = SFSE::kInvalidPluginHandle;
		state.messagingInterface = nullptr;
		state.trampolineInterface = nullptr;
	}
}
