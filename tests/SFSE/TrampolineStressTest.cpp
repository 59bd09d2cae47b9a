// One site re-pointed thousands of times while other threads call through it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "SFSE/Trampoline.h"
#include "SFSE/TrampolineCode.h"
#include "SFSE/TrampolineMath.h"
#include "TrampolineTestSupport.h"

namespace
{
	using SFSE::Trampoline;
	using namespace trampoline_test;

	enum Result : int
	{
		kNearResult = 1,
		kFarResult = 2,
		kMixedResult = 3,
	};

	extern "C" __attribute__((noinline)) int StressNearRoutine()
	{
		return kNearResult;
	}

	extern "C" __attribute__((noinline)) int StressFarRoutine()
	{
		return kFarResult;
	}

	extern "C" __attribute__((noinline)) int StressMixedCallLanded()
	{
		return kMixedResult;
	}

	// The two displacements a site switches between differ in every byte, each
	// byte of the far one is the larger, and the lowest by more than a stub's
	// size: a call that runs a mix of their bytes lands between the two stubs,
	// on int3.
	constexpr std::uint32_t kNearDisplacement = 0x00030040;
	constexpr std::uint32_t kFarDisplacement = 0x01040160;

	constexpr bool MixesLandBetween(std::uint32_t low, std::uint32_t high)
	{
		bool larger = true;
		for (int shift = 0; shift < 32; shift += 8) {
			larger = larger && ((high >> shift) & 0xFF) > ((low >> shift) & 0xFF);
		}
		return larger && (high & 0xFF) - (low & 0xFF) > SFSE::kStubSize;
	}
	static_assert(MixesLandBetween(kNearDisplacement, kFarDisplacement));

	// sub rsp, 0x28; call <site>; add rsp, 0x28; ret
	constexpr std::array<std::uint8_t, 14> kCaller{ 0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3 };
	constexpr std::size_t kSiteInCaller = 4;

	thread_local bool calling_through_the_site = false;

	// A caller thread that lands on the int3 filler, or anywhere else it cannot
	// run, returns from the call with kMixedResult.
	LONG CALLBACK ReturnFromMixedCall(EXCEPTION_POINTERS* exception)
	{
		const auto code = exception->ExceptionRecord->ExceptionCode;
		const bool landed_off = code == EXCEPTION_BREAKPOINT || code == EXCEPTION_ACCESS_VIOLATION ||
		                        code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_PRIV_INSTRUCTION;
		if (!calling_through_the_site || !landed_off) {
			return EXCEPTION_CONTINUE_SEARCH;
		}
		exception->ContextRecord->Rip = reinterpret_cast<DWORD64>(&StressMixedCallLanded);
		return EXCEPTION_CONTINUE_EXECUTION;
	}

	struct MixedCallsReturn
	{
		MixedCallsReturn() : handler(::AddVectoredExceptionHandler(1, &ReturnFromMixedCall)) {}
		MixedCallsReturn(const MixedCallsReturn&) = delete;
		MixedCallsReturn& operator=(const MixedCallsReturn&) = delete;
		~MixedCallsReturn() { ::RemoveVectoredExceptionHandler(handler); }

		void* handler;
	};

	// How long each case is written: the suite's run, or a longer one that
	// the stress program built from this file asks for; TRAMPOLINE_STRESS_SECONDS
	// sets another.
#ifndef STRESS_SECONDS
#define STRESS_SECONDS 1.5
#endif
	std::chrono::duration<double> Writing()
	{
		const char* seconds = std::getenv("TRAMPOLINE_STRESS_SECONDS");
		return std::chrono::duration<double>(seconds != nullptr ? std::atof(seconds) : STRESS_SECONDS);
	}

	// The offset of the site within 64 bytes, a cache line, chooses how it is
	// written; each class of offsets that is written another way has one.
	struct Offset
	{
		std::size_t offset;
		const char* way;
	};

	// The measures each step of the write is followed by.
	struct Measures
	{
		SFSE::detail::StepMeasures measures;
		const char* name;
	};

	using StressCase = std::tuple<Offset, Measures>;

	void PrintTo(const StressCase& c, std::ostream* out)
	{
		*out << "offset " << std::get<0>(c).offset << " (" << std::get<0>(c).way << "), " << std::get<1>(c).name;
	}

	class TrampolineStressTest : public testing::TestWithParam<StressCase>
	{
	protected:
		void SetUp() override
		{
			constexpr std::size_t kSpan = kFarDisplacement + 4 * kGranule;
			const auto start = FindFreeSpan(kSpan);
			ASSERT_NE(start, 0u);
			code_ = std::make_unique<VirtualRegion>(start, kGranule);
			ASSERT_TRUE(*code_);
			// A jump that lands beside the caller stops at once, on int3.
			std::memset(code_->bytes(), 0xCC, kGranule);
			const auto caller = code_->address() + 0x100 + std::get<0>(GetParam()).offset - kSiteInCaller;
			std::memcpy(as_pointer(caller), kCaller.data(), kCaller.size());
			caller_ = reinterpret_cast<int (*)()>(caller);
			site_ = caller + kSiteInCaller;

			const auto near_stub = site_ + SFSE::kBranchSize + kNearDisplacement;
			const auto far_stub = site_ + SFSE::kBranchSize + kFarDisplacement;
			const auto filler_start = near_stub - near_stub % kGranule;
			filler_ = std::make_unique<VirtualRegion>(filler_start, far_stub + kGranule - filler_start);
			ASSERT_TRUE(*filler_);
			std::memset(filler_->bytes(), 0xCC, far_stub + kGranule - filler_start);
			near_.adopt(as_pointer(near_stub), SFSE::kStubSize);
			far_.adopt(as_pointer(far_stub), SFSE::kStubSize);
			static_cast<void>(near_.write_5call(site_, reinterpret_cast<std::uintptr_t>(&StressNearRoutine)));
		}

		std::unique_ptr<VirtualRegion> code_, filler_;
		Trampoline near_{ "Near" };
		Trampoline far_{ "Far" };
		int (*caller_)(){ nullptr };
		std::uintptr_t site_{ 0 };
	};

	SFSE::detail::BranchBytes CallThrough(const Trampoline& stub, std::uintptr_t site)
	{
		const auto displacement = SFSE::detail::branch_displacement(site, reinterpret_cast<std::uintptr_t>(stub.block()));
		return SFSE::detail::make_branch(SFSE::kCallOpcode, static_cast<std::int32_t>(displacement));
	}

	// Two patches of the site stay prepared, so that the site stays writable
	// and each stub written; the site is then written through a barrier of
	// the case's measures, as a patch writes it. The writes run for a set time
	// rather than a set count: a fault that leaves out a step also leaves out
	// its cost, and is then written all the more often.
	TEST_P(TrampolineStressTest, CallersRunTheOldOrTheNewCallNeverAMix)
	{
		constexpr std::size_t kThreads = 8;
		const auto& [offset, measures] = GetParam();
		const std::array<SFSE::Branch, 1> to_near{ { { site_, reinterpret_cast<std::uintptr_t>(&StressNearRoutine) } } };
		const std::array<SFSE::Branch, 1> to_far{ { { site_, reinterpret_cast<std::uintptr_t>(&StressFarRoutine) } } };
		SFSE::BranchPatch near_patch{ near_, to_near };
		SFSE::BranchPatch far_patch{ far_, to_far };
		ASSERT_EQ(near_patch.outcome().status, SFSE::PatchStatus::prepared);
		ASSERT_EQ(far_patch.outcome().status, SFSE::PatchStatus::prepared);
		const SFSE::detail::StepBarrier barrier{ measures.measures };
		ASSERT_EQ(barrier.error(), 0u);
		const auto to_near_bytes = CallThrough(near_, site_);
		const auto to_far_bytes = CallThrough(far_, site_);

		const MixedCallsReturn mixed_calls_return;
		std::atomic<bool> stop{ false };
		std::atomic<std::size_t> running{ 0 };
		std::array<std::atomic<std::uint64_t>, 4> results{};
		std::vector<std::thread> threads;
		for (std::size_t t = 0; t < kThreads; ++t) {
			threads.emplace_back([&] {
				calling_through_the_site = true;
				std::array<std::uint64_t, 4> mine{};
				++mine[static_cast<std::size_t>(caller_()) & 3];
				running.fetch_add(1);
				while (!stop.load(std::memory_order_relaxed)) {
					++mine[static_cast<std::size_t>(caller_()) & 3];
				}
				for (std::size_t r = 0; r < mine.size(); ++r) {
					results[r].fetch_add(mine[r]);
				}
			});
		}
		while (running.load() < kThreads) {
			std::this_thread::yield();
		}

		// Pairs of writes: the site ends at the far routine.
		const auto writing = Writing();
		const auto begin = std::chrono::steady_clock::now();
		std::size_t writes = 0;
		do {
			SFSE::detail::replace_branch(site_, to_far_bytes, barrier);
			SFSE::detail::replace_branch(site_, to_near_bytes, barrier);
			writes += 2;
		} while (std::chrono::steady_clock::now() - begin < writing);
		SFSE::detail::replace_branch(site_, to_far_bytes, barrier);
		++writes;
		const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
		stop = true;
		for (auto& thread : threads) {
			thread.join();
		}

		std::printf("offset %zu (%s), %s: %zu writes in %.2f s; calls: %llu near, %llu far, %llu mixed\n", offset.offset,
			offset.way, measures.name, writes, elapsed, static_cast<unsigned long long>(results[kNearResult].load()),
			static_cast<unsigned long long>(results[kFarResult].load()),
			static_cast<unsigned long long>(results[kMixedResult].load()));
		EXPECT_EQ(results[kMixedResult].load(), 0u);
		EXPECT_EQ(results[0].load(), 0u);
		EXPECT_GT(results[kNearResult].load(), writes / 2);
		EXPECT_GT(results[kFarResult].load(), writes / 2);
		EXPECT_EQ(caller_(), kFarResult);
	}

	// The site's call keeps its opcode, so only the displacement changes: in one
	// locked store when its four bytes lie in one aligned word, else in three
	// steps. A single store torn by plain stores shows a mix for a few cycles
	// only; a missing step of three shows one far longer.
	const auto kOffsets = testing::Values(Offset{ 2, "one store" }, Offset{ 15, "one store after a 16-byte boundary" },
		Offset{ 63, "one store, the opcode in the line before" }, Offset{ 5, "three steps in 16 bytes" },
		Offset{ 13, "three steps across 16 bytes" }, Offset{ 60, "three steps across a cache line" },
		Offset{ 61, "three steps across a cache line" }, Offset{ 62, "three steps across a cache line" });

	// Each of the flip and the pause holds alone where the other may not.
	const auto kHoldingMeasures = testing::Values(Measures{ SFSE::detail::kPageFlip, "flip" },
		Measures{ SFSE::detail::kLinePause, "pause" }, Measures{ SFSE::detail::kAllStepMeasures, "all" });

	std::string CaseName(const testing::TestParamInfo<StressCase>& info)
	{
		return "offset_" + std::to_string(std::get<0>(info.param).offset) + "_" + std::get<1>(info.param).name;
	}

	INSTANTIATE_TEST_SUITE_P(Offsets, TrampolineStressTest, testing::Combine(kOffsets, kHoldingMeasures), CaseName);

#ifdef STRESS_FAILING_MEASURES
	// Measures that do not hold here, where FlushProcessWriteBuffers is empty:
	// the stress program shows these cases see mixed calls where the site's
	// bytes lie in two cache lines.
	INSTANTIATE_TEST_SUITE_P(Failing, TrampolineStressTest,
		testing::Combine(kOffsets,
			testing::Values(Measures{ 0, "none" }, Measures{ SFSE::detail::kFlushWriteBuffers, "flush" })),
		CaseName);
#endif
}
