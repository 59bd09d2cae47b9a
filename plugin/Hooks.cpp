#include "Hooks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "FolderTexts.h"
#include "REL/ID.h"
#include "SFSE/Trampoline.h"
#include "common/ReportFatalError.h"

namespace
{
	constexpr std::uint8_t kRelativeCall = 0xE8;

	struct FolderHook
	{
		REL::Site site;
		std::uintptr_t replacement;
		std::uintptr_t* savedRoutine;  // where the game's own routine is kept, if it is still called
	};

	template <class Function>
	std::uintptr_t AddressOf(Function* function) noexcept
	{
		return reinterpret_cast<std::uintptr_t>(function);
	}

	// In the order of installation. Hooks 5 and 6 lead to one function and so share one stub.
	std::array<FolderHook, 7>& HookTable() noexcept
	{
		static std::array<FolderHook, 7> hooks{ {
			{ { REL::AddressID(130787), 0x82 }, AddressOf(&ForwardWithGameFolder1), &SavedRoutines[0] },
			{ { REL::AddressID(139670), 0x32C }, AddressOf(&ForwardWithGameFolder2), &SavedRoutines[1] },
			{ { REL::AddressID(139689), 0x2A7 }, AddressOf(&ForwardWithGameFolder3), &SavedRoutines[2] },
			{ { REL::AddressID(139722), 0x23 }, AddressOf(&ForwardWithGameFolder4), &SavedRoutines[3] },
			{ { REL::AddressID(134324), 0x239 }, AddressOf(&FillMOTDMediaPath), nullptr },
			{ { REL::AddressID(134326), 0x14B }, AddressOf(&FillMOTDMediaPath), nullptr },
			{ { REL::AddressID(211739), 0x175 }, AddressOf(&CopyGameFolder), nullptr },
		} };
		return hooks;
	}

	std::uintptr_t CallTarget(std::uintptr_t site) noexcept
	{
		std::int32_t displacement = 0;
		std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof(displacement));
		return site + 5 + static_cast<std::intptr_t>(displacement);
	}

	// Without the game folder the game would write into the root of the drive.
	void RequireGameFolder()
	{
		RequireUsableGameFolder();
	}

	// Patching a site that is not a call corrupts the game's code, and a game
	// patched halfway splits its files between two folders: check all first.
	void RequireCallAtEverySite(const std::array<FolderHook, 7>& hooks)
	{
		for (std::size_t i = 0; i < hooks.size(); ++i) {
			const auto& site = hooks[i].site;
			const auto opcode = *reinterpret_cast<const std::uint8_t*>(site.address());
			if (opcode != kRelativeCall) {
				SFSE::ReportFatalError(fmt::format(
					"Hook {} (ID {} + 0x{:X}) expects a call instruction (0x{:02X}) but found 0x{:02X}.\n"
					"This game version is not supported; no hook was installed.",
					i + 1, site.id().id(), site.displacement(), kRelativeCall, opcode));
			}
		}
	}

	void InstallAll()
	{
		auto& hooks = HookTable();
		RequireGameFolder();
		RequireCallAtEverySite(hooks);
		auto& trampoline = SFSE::DefaultTrampoline();
		for (auto& hook : hooks) {
			const auto site = hook.site.address();
			if (hook.savedRoutine) {
				*hook.savedRoutine = CallTarget(site);
			}
			trampoline.write_5call(site, hook.replacement);
		}
	}
}

void InstallFolderHooks() noexcept
{
	static std::atomic_flag installed = ATOMIC_FLAG_INIT;
	if (!installed.test_and_set()) {
		InstallAll();
	}
}
