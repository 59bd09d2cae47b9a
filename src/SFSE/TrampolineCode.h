#pragma once

#include <cstdint>

#include "SFSE/TrampolineMath.h"

// Writing into code that other threads may be running.
namespace SFSE::detail
{
	// Replaces the 5 bytes at `site`, which must be writable, so that a thread
	// running them sees either the old or the new instruction, never a mix: one
	// locked compare-exchange of the patch window, or, where the bytes straddle
	// a 16-byte boundary, a plain copy while the process's other threads are
	// suspended. Flushes the instruction cache for them.
	void replace_branch(std::uintptr_t site, const BranchBytes& bytes);

	// Copies `count` bytes to code that no thread runs yet, or that holds these
	// very bytes already (a stub written again), and flushes the instruction
	// cache for them.
	void write_new_code(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count);
}
