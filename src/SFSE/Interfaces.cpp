#include "SFSE/Interfaces.h"

#include "SFSE/API.h"
#include "SFSE/Logger.h"

namespace SFSE
{
	bool MessagingInterface::RegisterListener(const char* sender, EventCallback listener) const
	{
		const bool accepted = registerListener(GetPluginHandle(), sender, listener);
		if (!accepted) {
			LogRefusal(sender);
		}
		return accepted;
	}

	void MessagingInterface::LogRefusal(const char* sender)
	{
		log::error("Failed to register messaging listener for {}", sender);
	}
}
