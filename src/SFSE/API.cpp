#include "SFSE/API.h"

namespace SFSE
{
	namespace detail
	{
		HostState& HostState::get() noexcept
		{
			static HostState state{};
			return state;
		}
	}

	std::string_view GetPluginName() noexcept { return detail::HostState::get().pluginName; }
	REL::Version GetPluginVersion() noexcept { return detail::HostState::get().pluginVersion; }
	PluginHandle GetPluginHandle() noexcept { return detail::HostState::get().pluginHandle; }
	const MessagingInterface* GetMessagingInterface() noexcept { return detail::HostState::get().messagingInterface; }
	const TrampolineInterface* GetTrampolineInterface() noexcept { return detail::HostState::get().trampolineInterface; }
}
