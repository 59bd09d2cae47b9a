#include "Hooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "FolderTexts.h"
#include "REL/ID.h"
#include "REL/Module.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "common/ReportFatalError.h"

namespace
{
	constexpr std::uint8_t kRelativeCall = 0xE8;
	constexpr std::size_t kCallSize = 5;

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

	// "Hook 3 (ID 139689 + 0x2A7)": how the messages name a hook; `index` counts from 0.
	std::string HookName(std::size_t index, const REL::Site& site)
	{
		return fmt::format("Hook {} (ID {} + 0x{:X})", index + 1, site.id().id(), site.displacement());
	}

	bool LiesWithin(const REL::ModuleSection& section, std::uintptr_t address, std::size_t size) noexcept
	{
		const auto offset = address - section.address;
		return address >= section.address && offset <= section.size && section.size - offset >= size;
	}

	// A damaged or hostile address library may name any address: reading the
	// opcode there could crash the game before anything is reported.
	void RequireSitesInGameCode(const std::array<FolderHook, 7>& hooks)
	{
		const auto& code = REL::Module::game().section(REL::SectionSlot::text_exec);
		for (std::size_t i = 0; i < hooks.size(); ++i) {
			if (!LiesWithin(code, hooks[i].site.address(), kCallSize)) {
				SFSE::ReportFatalError(fmt::format(
					"{} lies outside the game's code.\n"
					"The address library does not fit this game; no hook was installed.",
					HookName(i, hooks[i].site)));
			}
		}
	}

	// Patching a site that is not a call corrupts the game's code, and a game
	// patched halfway splits its files between two folders: check all first.
	void RequireCallAtEverySite(const std::array<FolderHook, 7>& hooks)
	{
		for (std::size_t i = 0; i < hooks.size(); ++i) {
			const auto opcode = *reinterpret_cast<const std::uint8_t*>(hooks[i].site.address());
			if (opcode != kRelativeCall) {
				SFSE::ReportFatalError(fmt::format(
					"{} expects a call instruction (0x{:02X}) but found 0x{:02X}.\n"
					"This game version is not supported; no hook was installed.",
					HookName(i, hooks[i].site), kRelativeCall, opcode));
			}
		}
	}

	// Every site is made writable before any is written, so that a refusal
	// leaves the game as it was rather than patched halfway.
	void WriteAll(std::array<FolderHook, 7>& hooks)
	{
		std::array<std::uintptr_t, 7> sites{};
		std::ranges::transform(hooks, sites.begin(), [](const FolderHook& hook) { return hook.site.address(); });
		const SFSE::WritableSites writable{ sites };
		if (const auto& refusal = writable.refusal()) {
			SFSE::ReportFatalError(fmt::format(
				"{} cannot be made writable: VirtualProtect failed with code 0x{:08X}.\n"
				"No hook was installed.",
				HookName(refusal->index, hooks[refusal->index].site), refusal->error));
		}
		auto& trampoline = SFSE::DefaultTrampoline();
		for (auto& hook : hooks) {
			const auto site = hook.site.address();
			if (hook.savedRoutine) {
				*hook.savedRoutine = SFSE::read_branch_target(site);
			}
			trampoline.write_5call(site, hook.replacement);
		}
	}

	void InstallAll()
	{
		auto& hooks = HookTable();
		RequireUsableGameFolder();
		RequireSitesInGameCode(hooks);
		RequireCallAtEverySite(hooks);
		WriteAll(hooks);
		// The folder by its real name: the game's own text may be its short form.
		SFSE::log::info("Game files now go to {} ({} call sites redirected)", CurrentGameFolder().shown, hooks.size());
	}
}

void InstallFolderHooks()
{
	static std::atomic_flag installed = ATOMIC_FLAG_INIT;
	if (!installed.test_and_set()) {
		InstallAll();
	}
}
