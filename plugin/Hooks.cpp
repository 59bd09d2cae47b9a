#include "Hooks.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "FolderTexts.h"
#include "HookTable.h"
#include "REL/ID.h"
#include "REL/Module.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "common/MessageTexts.h"
#include "common/ReportFatalError.h"

namespace
{
	using SiteAddresses = std::array<std::uintptr_t, kHookCount>;

	static_assert(DistinctReplacements() * SFSE::kStubSize <= kHookTrampolineSize, "the hooks' stubs must fit the trampoline");

	template <class Function>
	std::uintptr_t AddressOf(Function* function) noexcept
	{
		return reinterpret_cast<std::uintptr_t>(function);
	}

	struct ReplacementFunction
	{
		std::uintptr_t address;
		std::uintptr_t* savedRoutine;  // where the game's own routine is kept, if it is still called
	};

	template <class Function>
	ReplacementFunction FunctionOf(Replacement, Function* function) noexcept
	{
		return { AddressOf(function), nullptr };
	}

	ReplacementFunction FunctionOf(Replacement replacement, const ForwardWithGameFolderFunction (*)[]) noexcept
	{
		return { AddressOf(ForwardWithGameFolderFunctions[replacement.forwarder - 1]), &SavedRoutines[replacement.forwarder - 1] };
	}

	// Only a function of its kind's type: the game calls it as it calls its own routine.
	ReplacementFunction FunctionFor(Replacement replacement) noexcept
	{
		switch (replacement.kind) {
#define REPLACEMENT_KIND(kind, function, routine, ...)                                                                      \
	case ReplacementKind::kind:                                                                                             \
		static_assert(HasKindShape<ReplacementKind::kind, std::remove_reference_t<decltype(function)>>(),                   \
			"The kind " #kind " leads to " #function ", which is no function of the type " #__VA_ARGS__                     \
			" noexcept: a function of this kind takes the arguments of the game's routine it stands in for, returns what " \
			"that routine returns, and lets no exception out (the shape of its row in ReplacementKinds.inc).");           \
		return FunctionOf(replacement, &function);
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
		}
		return {};
	}

	// "Hook 3 (ID 139689 + 0x2A7)": how the messages name a hook; `index` counts from 0.
	std::string HookName(std::size_t index)
	{
		return fmt::format("Hook {} (ID {} + 0x{:X})", index + 1, kHooks[index].id.id(), kHooks[index].offset);
	}

	SiteAddresses ResolveSites()
	{
		SiteAddresses sites{};
		for (std::size_t i = 0; i < kHookCount; ++i) {
			sites[i] = kHooks[i].id.address() + kHooks[i].offset;
		}
		return sites;
	}

	// How far apart two sites lie, either way.
	std::size_t Distance(std::uintptr_t a, std::uintptr_t b) noexcept
	{
		return a > b ? a - b : b - a;
	}

	// What to do about an address library that names places outside the game's code.
	constexpr std::string_view kGetTheLibraryAgain =
		"Download the address library for your game version again; if this box comes back, report it on the "
		"plug-in's page, with your log.";

	std::string RefusalText(const SFSE::PatchOutcome& outcome, const SiteAddresses& sites)
	{
		const auto hook = HookName(outcome.branch);
		switch (outcome.status) {
		case SFSE::PatchStatus::outside_range:
			return fmt::format(
				"{} lies outside the game's code.\nThe address library does not fit this game; no hook was installed.\n{}",
				hook, kGetTheLibraryAgain);
		case SFSE::PatchStatus::overlaps:
			return fmt::format(
				"{} overlaps {}: their call sites lie {} bytes apart, and a call takes 5.\n"
				"The address library does not fit this game; no hook was installed.\n{}",
				hook, HookName(outcome.other), Distance(sites[outcome.branch], sites[outcome.other]), kGetTheLibraryAgain);
		case SFSE::PatchStatus::not_writable:
			return fmt::format("{} cannot be made writable: VirtualProtect failed with code 0x{:08X}.\nNo hook was installed.\n"
							   "Allow the game in your security software and start it again, or report it on the plug-in's "
							   "page, with your log.",
				hook, outcome.error);
		case SFSE::PatchStatus::unexpected_opcode:
			return fmt::format(
				"{} expects a call instruction (0x{:02X}) but found 0x{:02X}.\n"
				"This game version is not supported; no hook was installed.\n"
				"If another script extender plug-in changes the game's folders too, remove one of the two. Otherwise remove "
				"this plug-in until an update supports this game version (copy the saves in the game folder back to "
				"Documents first).",
				hook, SFSE::kCallOpcode, outcome.found);
		case SFSE::PatchStatus::split_jump:
			return fmt::format("{} cannot change its opcode across a cache line.\nNo hook was installed.\n{}", hook,
				common::kReportWithLog);
		case SFSE::PatchStatus::no_stub_space:
			return fmt::format("{} finds no room for its stub in the trampoline.\nNo hook was installed.\n{}", hook,
				common::kReportWithLog);
		case SFSE::PatchStatus::out_of_range:
			return fmt::format(
				"{} cannot reach its stub in the trampoline: displacement is out of range.\nNo hook was installed.\n{}",
				hook, common::kReportWithLog);
		case SFSE::PatchStatus::no_step_barrier:
			return fmt::format(
				"The hooks cannot be written safely: VirtualAlloc or VirtualProtect failed with code 0x{:08X}.\nNo hook was installed.\n{}",
				outcome.error, common::kCloseOtherPrograms);
		case SFSE::PatchStatus::prepared:
			break;
		}
		return {};
	}

	// Everything that can fail is checked before the first site changes, so
	// that a refusal leaves the game as it was rather than patched halfway: a
	// game patched halfway splits its files between two folders. A damaged or
	// hostile address library may name any address, so each site must lie in
	// the game's code before its opcode is read; and it must hold a call, since
	// patching anything else corrupts the game's code.
	void WriteAll(const SiteAddresses& sites)
	{
		const auto& code = REL::Module::game().section(REL::SectionSlot::text_exec);
		const SFSE::CodeRange game_code{ code.address, code.size };
		std::array<SFSE::Branch, kHookCount> branches{};
		for (std::size_t i = 0; i < kHookCount; ++i) {
			branches[i] = { .site = sites[i],
				.destination = FunctionFor(kHooks[i].replacement).address,
				.expected_opcode = SFSE::kCallOpcode,
				.range = game_code };
		}
		SFSE::BranchPatch patch{ SFSE::DefaultTrampoline(), branches };
		if (patch.outcome().status != SFSE::PatchStatus::prepared) {
			SFSE::ReportFatalError(RefusalText(patch.outcome(), sites));
		}
		for (std::size_t i = 0; i < kHookCount; ++i) {
			if (auto* saved = FunctionFor(kHooks[i].replacement).savedRoutine) {
				*saved = SFSE::read_branch_target(sites[i]);
			}
		}
		patch.write();
	}

	void LogRedirection()
	{
		// The folder by its real name: the game's own text may be its short form.
		SFSE::log::info("Game files now go to {} ({} call sites redirected)", CurrentGameFolder().shown, kHookCount);
		const auto& trampoline = SFSE::DefaultTrampoline();
		SFSE::log::info("The redirected calls go through {} bytes of stubs in {}", trampoline.used_size(),
			trampoline.owns_block() ? "a trampoline block of the plug-in's own" : "the host's trampoline block");
	}

	void InstallAll()
	{
		RequireUsableGameFolder();
		const auto sites = ResolveSites();
		WriteAll(sites);
		LogRedirection();
	}
}

void InstallFolderHooks()
{
	static std::atomic_flag installed = ATOMIC_FLAG_INIT;
	if (!installed.test_and_set()) {
		InstallAll();
	}
}
