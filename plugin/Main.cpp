#include <cstdint>

#include "Hooks.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"

namespace
{
	constexpr std::uint32_t kMessagePostLoad = 0;
	constexpr const char* kHostSender = "SFSE";

	// The host's thread must never see an exception: it would end the game
	// without a word.
	void OnHostMessage(SFSE::MessagingInterface::Message* message) noexcept
	{
		try {
			if (message->type == kMessagePostLoad) {
				InstallFolderHooks();
			}
		} catch (...) {
			SFSE::ReportCaughtException("hook installation failed");
		}
	}

	void RegisterForHostMessages()
	{
		// A host without messaging cannot take the listener: as good as a refusal.
		if (const auto* messaging = SFSE::GetMessagingInterface()) {
			messaging->RegisterListener(kHostSender, OnHostMessage);
		} else {
			SFSE::MessagingInterface::LogRefusal(kHostSender);
		}
	}
}

extern "C" __declspec(dllexport) bool SFSEPlugin_Load(const SFSE::LoadInterface* loadInterface) noexcept
{
	try {
		SFSE::Init(loadInterface);
		SFSE::ReserveTrampoline(kHookTrampolineSize);
		RegisterForHostMessages();
		return true;
	} catch (...) {
		SFSE::ReportCaughtException("plug-in start-up failed");
	}
}
