#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <source_location>
#include <string_view>
#include <vector>

#include "REL/Version.h"
#include "SFSE/Interfaces.h"
#include "SFSE/Logger.h"

namespace SFSE
{
	// Records the plug-in's identity from its own SFSEPlugin_Version export,
	// sets up logging and writes the version line, then brings up the game
	// module and the address library and logs which ones they are, and on the
	// first call takes the plug-in handle and the host's interfaces. Every fatal
	// report after the version line is also the log's last line.
	void Init(const LoadInterface* loadInterface, bool setUpLogging = true) noexcept;

	// For the entry points the host calls, which let no exception out: called
	// in a catch block, ends the process through the fatal report with
	// "<failed>: <the exception's text>".
	[[noreturn]] void ReportCaughtException(
		std::string_view failed, const std::source_location& location = std::source_location::current()) noexcept;

	[[nodiscard]] std::string_view GetPluginName() noexcept;
	[[nodiscard]] REL::Version GetPluginVersion() noexcept;
	[[nodiscard]] PluginHandle GetPluginHandle() noexcept;
	[[nodiscard]] const MessagingInterface* GetMessagingInterface() noexcept;
	[[nodiscard]] const TrampolineInterface* GetTrampolineInterface() noexcept;

	namespace detail
	{
		// Everything the plug-in learns from the host, in one process-wide record.
		struct HostState
		{
			std::string_view pluginName{};
			std::string_view pluginAuthor{};
			REL::Version pluginVersion{};
			PluginHandle pluginHandle{ kInvalidPluginHandle };
			const TrampolineInterface* trampolineInterface{ nullptr };
			const MessagingInterface* messagingInterface{ nullptr };
			const MenuInterface* menuInterface{ nullptr };
			const TaskInterface* taskInterface{ nullptr };
			std::mutex lock{};
			std::vector<std::function<void()>> initCallbacks{};
			bool initialised{ false };

			[[nodiscard]] static HostState& get() noexcept;
		};

		// Asks the host for interface `id`; warns when the host's record is newer
		// than the layout this plug-in was written against. Null passes silently.
		template <class T>
		[[nodiscard]] const T* QueryInterface(const LoadInterface* loadInterface, std::uint32_t id,
			const std::source_location& location = std::source_location::current())
		{
			const auto* result = static_cast<const T*>(loadInterface->queryInterface(id));
			if (result && result->interfaceVersion > T::kVersion) {
				spdlog::default_logger_raw()->log(log::detail::to_source_loc(location), spdlog::level::warn,
					"interface definition is out of date");
			}
			return result;
		}
	}
}
