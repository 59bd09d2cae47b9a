/*
 * Tests the simulated host that other tests rely on: its interface lookup, its record of calls,
 * its trampoline memory and its message delivery. All of it is state shared by the whole process,
 * reached through functions of the host namespace; settings such as a withheld interface stay
 * until Reset, which the fixture calls before and after each test.
 */
#include <cstdint>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/SimulatedHost.h"

namespace
{
	namespace host = fixtures::host;
	using testing::ElementsAre;

	class SimulatedHost : public testing::Test
	{
	protected:
		void SetUp() override { host::Reset(); }
		void TearDown() override { host::Reset(); }

		// Goes through Load() as a plug-in would, so each use adds one entry to host::Calls().
		static void* Query(std::uint32_t id) { return host::Load()->queryInterface(id); }
	};

	TEST_F(SimulatedHost, OffersTheFourInterfacesAtTheirKnownVersions)
	{
		EXPECT_EQ(Query(1), &host::Messaging());
		EXPECT_EQ(Query(2), &host::Trampoline());
		EXPECT_EQ(Query(3), &host::Menu());
		EXPECT_EQ(Query(4), &host::Task());
		EXPECT_EQ(Query(5), nullptr);
		EXPECT_EQ(host::Messaging().interfaceVersion, 1u);
		EXPECT_EQ(host::Trampoline().interfaceVersion, 1u);
		EXPECT_EQ(host::Menu().interfaceVersion, 2u);
		EXPECT_EQ(host::Task().interfaceVersion, 1u);
	}

	TEST_F(SimulatedHost, RecordsEveryLoadInterfaceCallInOrder)
	{
		host::SetPluginHandle(9);
		EXPECT_EQ(host::Load()->getPluginHandle(), 9u);
		(void)Query(2);
		(void)Query(1);
		(void)Query(0);

		EXPECT_THAT(host::Calls(), ElementsAre(host::HandleCall(9), host::QueryCall(2), host::QueryCall(1), host::QueryCall(0)));
	}

	TEST_F(SimulatedHost, WithheldInterfacesAndVersionsLastUntilReset)
	{
		host::Withhold(3);
		host::SetInterfaceVersion(1, 2);
		EXPECT_EQ(Query(3), nullptr);
		EXPECT_EQ(host::Messaging().interfaceVersion, 2u);

		host::Reset();

		EXPECT_EQ(Query(3), &host::Menu());
		EXPECT_EQ(host::Messaging().interfaceVersion, 1u);
		// Reset also emptied the record: the query before it is gone, and reading
		// host::Messaging() directly adds nothing. The handle is asked for last because that call
		// would be recorded too.
		EXPECT_THAT(host::Calls(), ElementsAre(host::QueryCall(3)));
		EXPECT_EQ(host::Load()->getPluginHandle(), host::kHandle);
	}

	TEST_F(SimulatedHost, TrampolineMemoryIsRefusedByDefault)
	{
		EXPECT_EQ(host::Trampoline().allocateTrampolineMemory(5, 128), nullptr);

		ASSERT_EQ(host::TrampolineRequests().size(), 1u);
		EXPECT_EQ(host::TrampolineRequests()[0].handle, 5u);
		EXPECT_EQ(host::TrampolineRequests()[0].size, 128u);
		// A refused request is still recorded, with a null block.
		EXPECT_EQ(host::TrampolineRequests()[0].block, nullptr);
	}

	int Answer() { return 42; }

	TEST_F(SimulatedHost, GivesExecutableTrampolineMemoryWithin2GiBOfTheAddress)
	{
		const auto code = reinterpret_cast<const std::byte*>(&Answer);
		host::GiveTrampolineMemory(code);

		auto* block = static_cast<std::uint8_t*>(host::Trampoline().allocateTrampolineMemory(host::kHandle, 128));

		ASSERT_NE(block, nullptr);
		// Both addresses become signed first, because the block may lie below the code and an
		// unsigned difference would then wrap.
		const auto distance = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(block)) -
		                      static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(code));
		// The 128 bytes of the block are taken off the limit, so that its last byte is within
		// reach of a 32-bit displacement as well.
		EXPECT_LT(distance < 0 ? -distance : distance, std::int64_t{ 0x7FFFFFFF } - 128);
		const std::uint8_t returnSeven[] = { 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3 };  // mov eax, 7; ret
		std::memcpy(block, returnSeven, sizeof(returnSeven));
		EXPECT_EQ(reinterpret_cast<int (*)()>(block)(), 7);
		EXPECT_EQ(host::TrampolineRequests().at(0).block, block);
	}

	TEST_F(SimulatedHost, RecordsRefusedRegistrationsButDeliversOnlyToAcceptedOnes)
	{
		// Static, so that the lambda needs no capture and can turn into the plain function pointer
		// the host takes.
		static int calls = 0;
		const auto listener = [](SFSE::MessagingInterface::Message*) { ++calls; };
		host::AcceptListeners(false);
		EXPECT_FALSE(host::Messaging().registerListener(4, "Other", listener));
		host::AcceptListeners(true);
		EXPECT_TRUE(host::Messaging().registerListener(4, "SFSE", listener));

		EXPECT_EQ(host::Deliver(0), 1u);

		EXPECT_EQ(calls, 1);
		ASSERT_EQ(host::Registrations().size(), 2u);
		EXPECT_FALSE(host::Registrations()[0].accepted);
		EXPECT_EQ(host::Registrations()[1].sender, "SFSE");
	}
}
