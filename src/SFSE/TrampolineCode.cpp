#include "SFSE/TrampolineCode.h"

#include <array>
#include <cstring>
#include <span>

#include <windows.h>

#include "common/SystemMemory.h"

namespace SFSE::detail
{
	namespace
	{
		// jmp $: a thread that reaches the site waits there.
		constexpr std::array<std::uint8_t, 2> kJumpToItself{ 0xEB, 0xFE };

		template <std::size_t N>
		std::array<std::uint8_t, N> as_bytes(const void* value) noexcept
		{
			std::array<std::uint8_t, N> bytes{};
			std::memcpy(bytes.data(), value, N);
			return bytes;
		}

		void store_in_8_bytes(std::uintptr_t start, std::size_t offset, std::span<const std::uint8_t> bytes) noexcept
		{
			auto* word = reinterpret_cast<volatile LONG64*>(start);
			LONG64 expected = *word;
			for (;;) {
				const auto replaced = splice(as_bytes<8>(&expected), offset, bytes);
				LONG64 desired = 0;
				std::memcpy(&desired, replaced.data(), sizeof(desired));
				const LONG64 seen = ::InterlockedCompareExchange64(word, desired, expected);
				if (seen == expected) {
					return;
				}
				expected = seen;
			}
		}

		// lock cmpxchg16b on the 16-byte aligned `target`; on failure `expected`
		// receives what was found there.
		bool compare_exchange_16(std::uintptr_t target, std::uint64_t (&expected)[2], const std::uint64_t (&desired)[2]) noexcept
		{
			bool exchanged = false;
			asm volatile("lock cmpxchg16b %1"
						 : "=@ccz"(exchanged), "+m"(*reinterpret_cast<volatile unsigned __int128*>(target)),
						 "+a"(expected[0]), "+d"(expected[1])
						 : "b"(desired[0]), "c"(desired[1])
						 : "memory");
			return exchanged;
		}

		void store_in_16_bytes(std::uintptr_t start, std::size_t offset, std::span<const std::uint8_t> bytes) noexcept
		{
			std::uint64_t expected[2] = {};
			std::memcpy(expected, reinterpret_cast<const void*>(start), sizeof(expected));
			for (;;) {
				const auto replaced = splice(as_bytes<16>(expected), offset, bytes);
				std::uint64_t desired[2] = {};
				std::memcpy(desired, replaced.data(), sizeof(desired));
				if (compare_exchange_16(start, expected, desired)) {
					return;
				}
			}
		}

		// Two bytes across a 16-byte boundary, which no aligned word holds: a
		// locked compare-exchange stays one store at any alignment. C++ has no
		// 16-bit object at an odd address, so the code is reached as two bytes:
		// read one by one for a first guess (volatile, so each read reaches the
		// code as it is now), and exchanged as one word by the instruction.
		void store_pair_unaligned(std::uintptr_t address, std::span<const std::uint8_t, 2> bytes) noexcept
		{
			auto& pair = *reinterpret_cast<volatile std::uint8_t(*)[2]>(address);
			std::uint16_t desired = 0;
			std::memcpy(&desired, bytes.data(), sizeof(desired));
			auto expected = static_cast<std::uint16_t>(pair[0] | (pair[1] << 8));
			for (;;) {
				const std::uint16_t seen = expected;
				asm volatile("lock cmpxchgw %2, %1" : "+a"(expected), "+m"(pair) : "r"(desired) : "memory", "cc");
				if (expected == seen) {
					return;
				}
			}
		}

		void store_locked(std::uintptr_t address, std::span<const std::uint8_t> bytes) noexcept
		{
			const auto window = patch_window(address, bytes.size());
			const auto offset = static_cast<std::size_t>(address - window.start);
			if (window.size == 8) {
				store_in_8_bytes(window.start, offset, bytes);
			} else if (window.size == 16) {
				store_in_16_bytes(window.start, offset, bytes);
			} else {
				store_pair_unaligned(address, bytes.first<2>());
			}
		}

		// The bytes of a step, in memory and in every processor's view of the code.
		void publish(std::uintptr_t address, const StepBarrier& barrier, bool across_cache_lines) noexcept
		{
			::FlushInstructionCache(::GetCurrentProcess(), reinterpret_cast<const void*>(address), kBranchSize);
			barrier.cross(across_cache_lines);
		}

		std::int64_t CounterFrequency() noexcept
		{
			LARGE_INTEGER frequency{};
			::QueryPerformanceFrequency(&frequency);
			return frequency.QuadPart;
		}

		std::int64_t Counter() noexcept
		{
			LARGE_INTEGER now{};
			::QueryPerformanceCounter(&now);
			return now.QuadPart;
		}
	}

	StepBarrier::StepBarrier(StepMeasures measures) noexcept :
		measures_(measures), pause_ticks_(ticks_for(kLinePauseMicroseconds, CounterFrequency()))
	{
		page_ = ::VirtualAlloc(nullptr, common::PageSize(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
		if (page_ == nullptr) {
			error_ = ::GetLastError();
			return;
		}
		// Written once, the page is the process's own.
		*static_cast<volatile std::uint8_t*>(page_) = 1;
		static_cast<void>(flip(error_));
	}

	StepBarrier::~StepBarrier()
	{
		if (page_ != nullptr) {
			::VirtualFree(page_, 0, MEM_RELEASE);
		}
	}

	bool StepBarrier::flip(std::uint32_t& error) const noexcept
	{
		// A page not present has no translation for the kernel to take back.
		// Read, not written: after a refused raise the page stays read-only.
		static_cast<void>(*static_cast<const volatile std::uint8_t*>(page_));
		DWORD previous = 0;
		if (!::VirtualProtect(page_, 1, PAGE_READONLY, &previous) || !::VirtualProtect(page_, 1, PAGE_READWRITE, &previous)) {
			error = ::GetLastError();
			return false;
		}
		return true;
	}

	void StepBarrier::pause() const noexcept
	{
		const auto start = Counter();
		while (Counter() - start < pause_ticks_) {
			YieldProcessor();
		}
	}

	void StepBarrier::cross(bool across_cache_lines) const noexcept
	{
		if (measures_ & kFlushWriteBuffers) {
			::FlushProcessWriteBuffers();
		}
		if (measures_ & kPageFlip) {
			std::uint32_t ignored = 0;
			static_cast<void>(flip(ignored));
		}
		if (across_cache_lines && (measures_ & kLinePause)) {
			pause();
		}
	}

	// The three steps are accepted practice for changing code that other
	// threads run; that no thread runs a mix rests on that practice.
	void replace_branch(std::uintptr_t site, const BranchBytes& bytes, const StepBarrier& barrier) noexcept
	{
		const std::span<const std::uint8_t> all{ bytes };
		const bool opcode_changes = *reinterpret_cast<const volatile std::uint8_t*>(site) != bytes[0];
		if (changes_in_one_word(site, opcode_changes)) {
			store_locked(opcode_changes ? site : site + 1, opcode_changes ? all : all.subspan(1));
			publish(site, barrier, false);
			return;
		}
		const bool across_cache_lines = lie_in_two_cache_lines(site, kBranchSize);
		store_locked(site, kJumpToItself);
		publish(site, barrier, across_cache_lines);
		std::memcpy(reinterpret_cast<void*>(site + 2), bytes.data() + 2, kBranchSize - 2);
		publish(site, barrier, across_cache_lines);
		store_locked(site, all.first(2));
		publish(site, barrier, across_cache_lines);
	}

	void write_new_code(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count) noexcept
	{
		std::memcpy(reinterpret_cast<void*>(address), bytes, count);
		::FlushInstructionCache(::GetCurrentProcess(), reinterpret_cast<const void*>(address), count);
	}
}
