#pragma once

#include <cstdint>

#include "SFSE/TrampolineMath.h"

// Writing into code that other threads may be running.
namespace SFSE::detail
{
	// The measures a step of a write is followed by, as bits. Every write takes
	// all of them; the stress test takes them one by one to show what each holds.
	using StepMeasures = unsigned;
	inline constexpr StepMeasures kFlushWriteBuffers = 1;
	inline constexpr StepMeasures kPageFlip = 2;
	inline constexpr StepMeasures kLinePause = 4;
	inline constexpr StepMeasures kAllStepMeasures = kFlushWriteBuffers | kPageFlip | kLinePause;

	// Makes every processor that runs the process's threads see one step of a
	// write before the next begins. No runtime is detected: every measure is
	// taken after every step, and each holds where the others may not:
	// - FlushProcessWriteBuffers interrupts every processor that runs the
	//   process and waits until each has taken the interrupt, which serialises
	//   it. That holds on Windows, and on Wine and Proton builds that make the
	//   call with the kernel's membarrier; older ones leave it empty.
	// - A private page, touched before each lowering, has its protection
	//   lowered to read-only and raised again: the kernel takes the page's
	//   translation out of every processor that runs the process, by
	//   interrupting each (a TLB shootdown), with the same effect. That holds
	//   under Wine with the empty call on a kernel that interrupts for
	//   shootdowns; a kernel that invalidates by a broadcast instruction
	//   (newer Linux on newer AMD processors) interrupts nobody.
	// - A step whose bytes lie in two cache lines, the one a processor can
	//   fetch in two parts at two times, is followed by a pause of at least
	//   1 ms, a thousand times the window in which it can join the parts. On a
	//   broadcast-invalidation kernel with an older Wine, that pause is what
	//   holds; it rests on no system call.
	class StepBarrier
	{
	public:
		explicit StepBarrier(StepMeasures measures = kAllStepMeasures) noexcept;
		StepBarrier(const StepBarrier&) = delete;
		StepBarrier& operator=(const StepBarrier&) = delete;
		~StepBarrier();

		// The system's error code when the page could not be committed or its
		// protection changed once; 0 when the barrier is ready.
		[[nodiscard]] std::uint32_t error() const noexcept { return error_; }
		// Takes every measure; the pause only for bytes that lie in two cache
		// lines. A refused flip is not examined: a step is never taken back,
		// and the other measures still run.
		void cross(bool across_cache_lines) const noexcept;

	private:
		// False, with the system's error code, when the protection did not change.
		[[nodiscard]] bool flip(std::uint32_t& error) const noexcept;
		void pause() const noexcept;

		StepMeasures measures_;
		void* page_{ nullptr };
		std::int64_t pause_ticks_{ 0 };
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
