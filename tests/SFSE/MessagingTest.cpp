/*
 * Checks that RegisterListener passes the plug-in handle from the host state to the simulated
 * host, returns the host's answer and logs an error when it is refused. Accepted listeners are
 * then called through host::Deliver, which returns 1 for one listener and 0 for none.
 */
#include <cstdint>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/LogFiles.h"
#include "SFSE/API.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace host = fixtures::host;

	constexpr SFSE::PluginHandle kInitHandle = 77;

	std::vector<std::uint32_t> receivedTypes;
	void Listener(SFSE::MessagingInterface::Message* message) { receivedTypes.push_back(message->type); }

	class Messaging : public testing::Test
	{
	protected:
		void SetUp() override
		{
			host::Reset();
			receivedTypes.clear();
			SFSE::detail::HostState::get().pluginHandle = kInitHandle;
		}

		// The host state outlives the test, so the handle must not stay behind for others.
		void TearDown() override { SFSE::detail::HostState::get().pluginHandle = SFSE::kInvalidPluginHandle; }

		// Members are built before SetUp runs, so this is already the default logger when the
		// first registration is made.
		logfiles::MemoryLogger log_;
	};

	TEST_F(Messaging, AnAcceptedRegistrationPassesThePluginHandleAndLogsNothing)
	{
		EXPECT_TRUE(host::Messaging().RegisterListener("SFSE", &Listener));

		ASSERT_EQ(host::Registrations().size(), 1u);
		const auto& registration = host::Registrations()[0];
		EXPECT_EQ(registration.handle, kInitHandle);
		EXPECT_EQ(registration.sender, "SFSE");
		EXPECT_EQ(registration.listener, &Listener);
		EXPECT_EQ(log_.text(), "");
	}

	TEST_F(Messaging, ARefusedRegistrationGivesOneErrorLineAndFalse)
	{
		host::AcceptListeners(false);

		EXPECT_FALSE(host::Messaging().RegisterListener("SFSE", &Listener));

		EXPECT_EQ(log_.text(), "error|Failed to register messaging listener for SFSE\n");
		EXPECT_EQ(host::Deliver(0), 0u);
		EXPECT_TRUE(receivedTypes.empty());
	}

	TEST_F(Messaging, TheHostDeliversMessagesOfAnyTypeToTheListener)
	{
		ASSERT_TRUE(host::Messaging().RegisterListener("SFSE", &Listener));

		EXPECT_EQ(host::Deliver(0), 1u);
		EXPECT_EQ(host::Deliver(8), 1u);

		EXPECT_THAT(receivedTypes, testing::ElementsAre(0u, 8u));
	}
}
