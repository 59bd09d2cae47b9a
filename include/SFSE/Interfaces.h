#pragma once

#include <cstddef>
#include <cstdint>

// The records the host hands the plug-in, laid out as the host reads and
// writes them. Only the fields named here are used; the rest is the host's.
namespace SFSE
{
	using PluginHandle = std::uint32_t;
	inline constexpr PluginHandle kInvalidPluginHandle = 0xFFFFFFFF;

	struct LoadInterface
	{
		std::uint32_t hostFields[4];
		void* (*queryInterface)(std::uint32_t id);
		PluginHandle (*getPluginHandle)();
	};

	struct MessagingInterface
	{
		static constexpr std::uint32_t kId = 1;
		static constexpr std::uint32_t kVersion = 1;

		struct Message
		{
			const void* hostHeader;
			std::uint32_t type;
			std::uint32_t hostLength;
			const void* hostData;
		};

		using EventCallback = void (*)(Message* message);

		// Registers `listener` for the messages of `sender`; logs a refusal.
		bool RegisterListener(const char* sender, EventCallback listener) const;
		// The error line of a registration that did not take place.
		static void LogRefusal(const char* sender);

		std::uint32_t interfaceVersion;
		bool (*registerListener)(PluginHandle handle, const char* sender, EventCallback listener);
	};

	struct TrampolineInterface
	{
		static constexpr std::uint32_t kId = 2;
		static constexpr std::uint32_t kVersion = 1;

		std::uint32_t interfaceVersion;
		void* (*allocateTrampolineMemory)(PluginHandle handle, std::size_t size);
	};

	struct MenuInterface
	{
		static constexpr std::uint32_t kId = 3;
		static constexpr std::uint32_t kVersion = 2;

		std::uint32_t interfaceVersion;
	};

	struct TaskInterface
	{
		static constexpr std::uint32_t kId = 4;
		static constexpr std::uint32_t kVersion = 1;

		std::uint32_t interfaceVersion;
	};

	// The exported record SFSEPlugin_Version: read by the host before it loads
	// the plug-in, and by SFSE::Init for the plug-in's own identity.
	struct PluginVersionRecord
	{
		static constexpr std::uint32_t kRecordVersion = 1;

		std::uint32_t recordVersion;
		std::uint32_t pluginVersion;  // packed as REL::Version::packed()
		char pluginName[256];
		char author[256];
		std::uint32_t firstFlags;
		std::uint32_t secondFlags;
		std::uint32_t compatibleVersions[16];
		std::uint32_t reserved[3];
	};

	static_assert(offsetof(LoadInterface, queryInterface) == 16);
	static_assert(offsetof(LoadInterface, getPluginHandle) == 24);
	static_assert(offsetof(MessagingInterface::Message, type) == 8);
	static_assert(offsetof(MessagingInterface, interfaceVersion) == 0);
	static_assert(offsetof(MessagingInterface, registerListener) == 8);
	static_assert(offsetof(TrampolineInterface, interfaceVersion) == 0);
	static_assert(offsetof(TrampolineInterface, allocateTrampolineMemory) == 8);
	static_assert(offsetof(MenuInterface, interfaceVersion) == 0);
	static_assert(offsetof(TaskInterface, interfaceVersion) == 0);
	static_assert(offsetof(PluginVersionRecord, pluginVersion) == 4);
	static_assert(offsetof(PluginVersionRecord, pluginName) == 8);
	static_assert(offsetof(PluginVersionRecord, author) == 264);
	static_assert(offsetof(PluginVersionRecord, firstFlags) == 520);
	static_assert(offsetof(PluginVersionRecord, secondFlags) == 524);
	static_assert(offsetof(PluginVersionRecord, compatibleVersions) == 528);
	static_assert(offsetof(PluginVersionRecord, reserved) == 592);
	static_assert(sizeof(PluginVersionRecord) == 604);
}
