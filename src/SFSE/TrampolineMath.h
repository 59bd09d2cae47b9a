#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "SFSE/Trampoline.h"

// The arithmetic of the trampoline: where its block may lie, and the bytes of
// the branches and stubs written through it.
namespace SFSE::detail
{
	// How far a 5-byte branch reaches either way: 2 GiB.
	inline constexpr std::uintptr_t kBranchReach = 0x80000000;
	// int3: a jump into stub space not yet handed out stops at once.
	inline constexpr std::uint8_t kBreakpointByte = 0xCC;

	inline constexpr std::uintptr_t kHighestAddress = std::numeric_limits<std::uintptr_t>::max();

	// The multiple of `granularity` at or below `value`; 0 for a granularity of 0.
	[[nodiscard]] constexpr std::uintptr_t align_down(std::uintptr_t value, std::uintptr_t granularity) noexcept
	{
		return granularity == 0 ? 0 : value - value % granularity;
	}

	// The multiple of `granularity` at or above `value`; 0 for a granularity of 0
	// and when that multiple lies beyond the address space.
	[[nodiscard]] constexpr std::uintptr_t align_up(std::uintptr_t value, std::uintptr_t granularity) noexcept
	{
		if (granularity == 0 || value % granularity == 0) {
			return align_down(value, granularity);
		}
		const std::uintptr_t step = granularity - value % granularity;
		return value > kHighestAddress - step ? 0 : value + step;
	}

	// The addresses within a branch's reach of a given address: [low, high).
	struct SearchWindow
	{
		std::uintptr_t low;
		std::uintptr_t high;

		friend constexpr bool operator==(const SearchWindow&, const SearchWindow&) = default;
	};

	[[nodiscard]] constexpr SearchWindow search_window(std::uintptr_t address, std::uintptr_t granularity) noexcept
	{
		const std::uintptr_t low = address >= kBranchReach ? align_up(address - kBranchReach, granularity) : 0;
		const std::uintptr_t high =
			address < kHighestAddress - kBranchReach ? align_down(address + kBranchReach, granularity) : kHighestAddress;
		return { low, high };
	}

	// Where a block of `size` bytes may start in the free region [base, end): at
	// the region's first multiple of the granularity, when `size` bytes remain
	// above it. Never at 0, which the system reads as "anywhere".
	[[nodiscard]] constexpr std::optional<std::uintptr_t> block_start_in_free_region(
		std::uintptr_t base, std::uintptr_t end, std::size_t size, std::uintptr_t granularity) noexcept
	{
		const std::uintptr_t start = align_up(base, granularity);
		if (start == 0 || start >= end || end - start < size) {
			return std::nullopt;
		}
		return start;
	}

	// The displacement of a 5-byte branch at `site` that lands on `target`.
	[[nodiscard]] constexpr std::int64_t branch_displacement(std::uintptr_t site, std::uintptr_t target) noexcept
	{
		return static_cast<std::int64_t>(target - (site + kBranchSize));
	}

	// True when the displacement fits the branch's signed 32-bit field.
	[[nodiscard]] constexpr bool displacement_in_range(std::int64_t displacement) noexcept
	{
		return static_cast<std::uint64_t>(displacement) + kBranchReach <= 0xFFFFFFFF;
	}

	// Where a 5-byte branch at `site` with `displacement` leads.
	[[nodiscard]] constexpr std::uintptr_t branch_target(std::uintptr_t site, std::int32_t displacement) noexcept
	{
		return site + kBranchSize + static_cast<std::uintptr_t>(static_cast<std::int64_t>(displacement));
	}

	// The naturally aligned 8 or 16 bytes that hold the `count` bytes at
	// `address`, which one locked compare-exchange replaces as a whole. A size
	// of 0 when the bytes straddle a 16-byte boundary and no such store holds them.
	struct PatchWindow
	{
		std::uintptr_t start;
		std::size_t size;

		friend constexpr bool operator==(const PatchWindow&, const PatchWindow&) = default;
	};

	[[nodiscard]] constexpr PatchWindow patch_window(std::uintptr_t address, std::size_t count) noexcept
	{
		for (const std::size_t size : { std::size_t{ 8 }, std::size_t{ 16 } }) {
			if (address % size + count <= size) {
				return { address - address % size, size };
			}
		}
		return { address, 0 };
	}

	// True when the bytes of a branch that change lie in one aligned 8-byte word:
	// all five, or only the displacement when the opcode stays.
	[[nodiscard]] constexpr bool changes_in_one_word(std::uintptr_t site, bool opcode_changes) noexcept
	{
		const auto start = opcode_changes ? site : site + 1;
		const auto count = opcode_changes ? kBranchSize : kBranchSize - 1;
		return patch_window(start, count).size == 8;
	}

	// A cache line: the unit in which other processors fetch code.
	inline constexpr std::uintptr_t kCacheLineSize = 64;

	// True when the `count` bytes at `address` lie in two cache lines.
	[[nodiscard]] constexpr bool lie_in_two_cache_lines(std::uintptr_t address, std::size_t count) noexcept
	{
		return address % kCacheLineSize + count > kCacheLineSize;
	}

	// True when the two bytes of the jump to itself that the three-step write
	// puts at `site` would lie in two cache lines. Its locked store is one
	// store for data, but another processor may fetch the two lines at
	// different times and run a jump of the new first byte and the old second.
	[[nodiscard]] constexpr bool jump_to_itself_splits(std::uintptr_t site) noexcept
	{
		constexpr std::size_t kJumpToItselfSize = 2;
		return lie_in_two_cache_lines(site, kJumpToItselfSize);
	}

	// How long a processor may go on running code it fetched before a store
	// together with code fetched after it: about a microsecond, measured. A
	// step whose bytes lie in two cache lines waits a thousand times that.
	inline constexpr std::int64_t kLinePauseMicroseconds = 1000;

	// The counter ticks, at `frequency` ticks a second, that make at least
	// `microseconds`.
	[[nodiscard]] constexpr std::int64_t ticks_for(std::int64_t microseconds, std::int64_t frequency) noexcept
	{
		return (microseconds * frequency + 999'999) / 1'000'000;
	}

	// True when the `size` bytes at `address` lie within `range`.
	[[nodiscard]] constexpr bool lies_within(const CodeRange& range, std::uintptr_t address, std::size_t size) noexcept
	{
		const auto offset = address - range.start;
		return address >= range.start && offset <= range.size && range.size - offset >= size;
	}

	// Two branches whose 5 bytes share at least one, as indices into the sites given.
	struct Overlap
	{
		std::size_t earlier;
		std::size_t later;

		friend constexpr bool operator==(const Overlap&, const Overlap&) = default;
	};

	// The first branch, in the order given, whose site lies closer than 5 bytes
	// to an earlier one's, and the first such earlier one.
	[[nodiscard]] constexpr std::optional<Overlap> find_overlap(std::span<const std::uintptr_t> sites) noexcept
	{
		for (std::size_t later = 1; later < sites.size(); ++later) {
			for (std::size_t earlier = 0; earlier < later; ++earlier) {
				const auto distance = sites[later] > sites[earlier] ? sites[later] - sites[earlier] : sites[earlier] - sites[later];
				if (distance < kBranchSize) {
					return Overlap{ earlier, later };
				}
			}
		}
		return std::nullopt;
	}

	// `window`, the bytes from a patch window's start, with `bytes` put at `offset`.
	template <std::size_t N>
	[[nodiscard]] constexpr std::array<std::uint8_t, N> splice(
		std::array<std::uint8_t, N> window, std::size_t offset, std::span<const std::uint8_t> bytes) noexcept
	{
		for (std::size_t i = 0; i < bytes.size(); ++i) {
			window[offset + i] = bytes[i];
		}
		return window;
	}

	using BranchBytes = std::array<std::uint8_t, kBranchSize>;
	using StubBytes = std::array<std::uint8_t, kStubSize>;

	// The opcode and the displacement, little-endian.
	[[nodiscard]] constexpr BranchBytes make_branch(std::uint8_t opcode, std::int32_t displacement) noexcept
	{
		const auto bits = static_cast<std::uint32_t>(displacement);
		BranchBytes bytes{ opcode };
		for (std::size_t i = 0; i < 4; ++i) {
			bytes[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
		}
		return bytes;
	}

	// jmp qword ptr [rip + 0], followed by the destination, little-endian.
	[[nodiscard]] constexpr StubBytes make_stub(std::uintptr_t destination) noexcept
	{
		StubBytes bytes{ 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00 };
		for (std::size_t i = 0; i < 8; ++i) {
			bytes[6 + i] = static_cast<std::uint8_t>(destination >> (8 * i));
		}
		return bytes;
	}

	// The share of the block handed out, in percent; 0 when there is no block.
	[[nodiscard]] constexpr double used_share(std::size_t used, std::size_t capacity) noexcept
	{
		return capacity == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(capacity) * 100.0;
	}
}
