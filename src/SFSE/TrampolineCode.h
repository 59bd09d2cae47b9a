#pragma once

#include <cstdint>

#include "SFSE/TrampolineMath.h"

// Writing into code that other threads may be running.
namespace SFSE::detail
{
	// Makes every processor that runs the process's threads serialise, so that
	// each has seen one step of a write before the next begins and fetches the
	// code anew. The way is chosen when the object is made, so that crossing it
	// cannot fail:
	// - Windows: FlushProcessWriteBuffers interrupts every processor that runs
	//   the process and waits until each has taken the interrupt; taking it
	//   serialises the processor.
	// - Wine, and so Proton: FlushProcessWriteBuffers does nothing there. A
	//   private page, touched when the object is made, has its protection
	//   lowered and raised again: the kernel takes the page's translation out of
	//   every processor that runs the process by interrupting each (a TLB
	//   shootdown), with the same effect. That rests on the kernel interrupting
	//   them rather than invalidating by a broadcast instruction.
	class StepBarrier
	{
	public:
		StepBarrier() noexcept;
		StepBarrier(const StepBarrier&) = delete;
		StepBarrier& operator=(const StepBarrier&) = delete;
		~StepBarrier();

		// The system's error code when the page this runtime needs could not be
		// committed; 0 when the barrier is ready.
		[[nodiscard]] std::uint32_t error() const noexcept { return error_; }
		// The results are not examined: a step is never taken back.
		void cross() const noexcept;

	private:
		void* page_{ nullptr };
		std::uint32_t error_{ 0 };
	};

	// Replaces the 5 bytes at `site`, which must be writable, so that a thread
	// running them runs either the old or the new instruction, never a mix. The
	// bytes that change are stored by one locked compare-exchange when they lie
	// in one aligned 8-byte word; otherwise in three steps: a jump to itself
	// over the first two bytes, then the last three, then the first two. The
	// barrier is crossed after each store. When the opcode changes, the first
	// two bytes must lie in one cache line (see jump_to_itself_splits).
	void replace_branch(std::uintptr_t site, const BranchBytes& bytes, const StepBarrier& barrier) noexcept;

	// Copies `count` bytes to code that no thread runs yet, or that holds these
	// very bytes already (a stub written again), and flushes the instruction
	// cache for them.
	void write_new_code(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count) noexcept;
}
