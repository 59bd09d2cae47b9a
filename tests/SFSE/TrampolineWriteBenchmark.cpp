// What a write costs, by the way its site is written, with the measures the
// write took before the barrier needed no detection (the page flip alone) and
// with all of them; and what a patch of the plug-in's sites (HookRows.inc)
// adds to a start, prepared and written as its hooks are. Prints its figures; run by hand
// under Wine: trampoline_write_benchmark.exe.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "HookTable.h"
#include "Hooks.h"
#include "SFSE/Trampoline.h"
#include "SFSE/TrampolineCode.h"
#include "SFSE/TrampolineMath.h"
#include "SFSE/WritableSites.h"
#include "TrampolineTestSupport.h"

namespace
{
	using namespace trampoline_test;
	using Clock = std::chrono::steady_clock;

	constexpr std::uintptr_t kFirstDestination = 0x1122334455667788;

	struct SiteClass
	{
		std::size_t offset;  // within 64 bytes
		const char* way;
	};

	constexpr std::array<SiteClass, 3> kClasses{ { { 2, "one store" }, { 5, "three steps in a line" },
		{ 60, "three steps across a cache line" } } };

	double MicrosecondsSince(Clock::time_point start, std::size_t count)
	{
		return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(count);
	}

	// Writes the site's call to and fro between two displacements.
	double WriteCost(std::uintptr_t site, SFSE::detail::StepMeasures measures, std::size_t writes)
	{
		const std::uintptr_t sites[] = { site };
		const SFSE::detail::WritableSites writable{ sites };
		const SFSE::detail::StepBarrier barrier{ measures };
		const auto there = SFSE::detail::make_branch(SFSE::kCallOpcode, 0x00030040);
		const auto back = SFSE::detail::make_branch(SFSE::kCallOpcode, 0x01040160);
		const auto start = Clock::now();
		for (std::size_t i = 0; i < writes; i += 2) {
			SFSE::detail::replace_branch(site, there, barrier);
			SFSE::detail::replace_branch(site, back, barrier);
		}
		return MicrosecondsSince(start, writes);
	}

	// The first row that leads where row `index` does: rows share a destination
	// where they share a function.
	std::uintptr_t DestinationOfRow(std::size_t index)
	{
		std::size_t first = 0;
		while (!(kHooks[first].replacement == kHooks[index].replacement)) {
			++first;
		}
		return kFirstDestination + first;
	}

	// One site of one class per hook of the plug-in, as one patch.
	double HookSitesCost(const VirtualRegion& code, std::size_t offset, std::size_t rounds)
	{
		double total = 0;
		for (std::size_t round = 0; round < rounds; ++round) {
			std::vector<SFSE::Branch> branches;
			for (std::size_t i = 0; i < kHookCount; ++i) {
				const auto site = code.address() + 0x1000 + 0x40 * i + offset;
				std::memcpy(as_pointer(site), "\xE8\x40\x00\x03\x00", 5);
				branches.push_back({ site, DestinationOfRow(i) });
			}
			SFSE::Trampoline trampoline{ "Benchmark" };
			trampoline.create(kHookTrampolineSize, code.bytes());
			const auto start = Clock::now();
			SFSE::BranchPatch patch{ trampoline, branches };
			patch.write();
			total += MicrosecondsSince(start, 1);
		}
		return total / static_cast<double>(rounds);
	}
}

int main()
{
	const VirtualRegion code{ 0, kGranule };
	std::printf("%-34s %14s %14s\n", "one write, microseconds", "flip alone", "all measures");
	for (const auto& c : kClasses) {
		const auto site = code.address() + 0x100 + c.offset;
		std::memcpy(as_pointer(site), "\xE8\x40\x00\x03\x00", 5);
		const std::size_t writes = c.offset == 60 ? 200 : 20000;
		const double before = WriteCost(site, SFSE::detail::kPageFlip, writes);
		const double after = WriteCost(site, SFSE::detail::kAllStepMeasures, writes);
		std::printf("%-34s %14.1f %14.1f\n", c.way, before, after);
	}
	std::printf("\n%zu sites (the plug-in's hooks) prepared and written as one patch, milliseconds\n", kHookCount);
	for (const auto& c : kClasses) {
		std::printf("%-34s %14.2f\n", c.way, HookSitesCost(code, c.offset, 20) / 1000.0);
	}
	return 0;
}
