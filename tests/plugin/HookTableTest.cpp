// The plug-in's hook table against the simulated game's own list of sites. The
// simulated game stands for the real one, so a wrong ID, offset or kind of
// routine in the plug-in's table shows here, named by its row.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HookTable.h"
#include "SimulatedGame.h"

namespace
{
	// The kind of game routine that a replacement stands in for.
	constexpr simgame::Routine RoutineReplacedBy(ReplacementKind kind)
	{
		switch (kind) {
#define REPLACEMENT_KIND(kind, function, routine, ...) \
	case ReplacementKind::kind:         \
		return simgame::Routine::routine;
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
		}
		return {};
	}

	std::string PluginRow(std::size_t index)
	{
		if (index >= kHooks.size()) {
			return "no row";
		}
		const auto& hook = kHooks[index];
		return fmt::format("ID {} + 0x{:X}, {} routine", hook.id.id(), hook.offset, simgame::RoutineName(RoutineReplacedBy(hook.replacement.kind)));
	}

	std::string GameSite(std::size_t index)
	{
		if (index >= simgame::kHookSites.size()) {
			return "no site";
		}
		const auto& site = simgame::kHookSites[index];
		return fmt::format("ID {} + 0x{:X}, {} routine", site.id, site.displacement, simgame::RoutineName(site.routine));
	}

	TEST(HookTable, NamesTheSitesOfTheSimulatedGameInItsOrder)
	{
		std::vector<std::string> differences;
		for (std::size_t i = 0; i < std::max(kHooks.size(), simgame::kHookSites.size()); ++i) {
			if (PluginRow(i) != GameSite(i)) {
				differences.push_back(fmt::format("hook {}: the plug-in's table has {}; the game has {}", i + 1, PluginRow(i), GameSite(i)));
			}
		}
		EXPECT_THAT(differences, testing::IsEmpty());
	}

	bool SomeRowLeadsTo(ReplacementKind kind)
	{
		return std::ranges::any_of(kHooks, [kind](const FolderHook& hook) { return hook.replacement.kind == kind; });
	}

	// A kind that no row names leaves its function uncalled, and every other
	// test passes without it.
	TEST(HookTable, EveryKindHasARow)
	{
		std::vector<std::string> without_row;
#define REPLACEMENT_KIND(kind, function, routine, ...)                                                                     \
	if (!SomeRowLeadsTo(ReplacementKind::kind)) {                                                                     \
		without_row.push_back("the kind " #kind " (plugin/ReplacementKinds.inc) has no row in plugin/HookRows.inc, so " \
							  #function " is never called");                                                        \
	}
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
		EXPECT_THAT(without_row, testing::IsEmpty());
	}
}
