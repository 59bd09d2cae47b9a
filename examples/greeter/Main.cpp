// Greeter: takes over the game's greeting, a call at a place that the address
// library names, once the host has loaded every plug-in.

#include <cstdint>

#include "REL/ID.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"

namespace
{
	// The game's greeting call: 0x1A bytes after the address of ID 121328.
	constinit REL::Site kGreetingCall{ REL::AddressID(121328), 0x1A };

	// Called by the game in place of its own greeting: its arguments, its result.
	const char* Greet(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) noexcept
	{
		return "Hello from Greeter";
	}

	// The host's threads must never see an exception.
	void OnHostMessage(SFSE::MessagingInterface::Message* message) noexcept
	{
		try {
			if (message->type == 0) {  // every plug-in is loaded: time to write
				SFSE::DefaultTrampoline().write_5call(kGreetingCall.address(), reinterpret_cast<std::uintptr_t>(&Greet));
				SFSE::log::info("The game's greeting now comes from Greeter");
			}
		} catch (...) {
			SFSE::ReportCaughtException("the greeting's hook failed");
		}
	}
}

extern "C" __declspec(dllexport) bool SFSEPlugin_Load(const SFSE::LoadInterface* loadInterface) noexcept
{
	try {
		SFSE::Init(loadInterface);  // the log and its version line, the game, the address library
		SFSE::log::info("The game's greeting call lies at 0x{:X}", kGreetingCall.address());
		SFSE::ReserveTrampoline(SFSE::kStubSize);
		if (const auto* messaging = SFSE::GetMessagingInterface()) {
			messaging->RegisterListener("SFSE", OnHostMessage);
		}
		return true;
	} catch (...) {
		SFSE::ReportCaughtException("Greeter's start failed");
	}
}
