#pragma once

#include <cstdint>

#include "SFSE/TrampolineMath.h"

// Writing into code that other threads may be running.
namespace SFSE::detail
{
	// Replaces the 5 bytes at `site`, which must be writable, so that a thread
	// running them runs either the old or the new instruction, never a mix. The
	// bytes that change are stored by one locked compare-exchange when they lie
	// in one aligned 8-byte word; otherwise in three steps: a jump to itself
	// over the first two bytes, then the last three, then the first two.
	void replace_branch(std::uintptr_t site, const BranchBytes& bytes) noexcept;

	// Copies `count` bytes to code that no thread runs yet, or that holds these
	// very bytes already (a stub written again), and flushes the instruction
	// cache for them.
	void write_new_code(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count) noexcept;
}
