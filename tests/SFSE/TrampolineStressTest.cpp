// Sites re-pointed over and over while other threads call through them.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"

namespace
{
	using SFSE::Trampoline;
	using namespace trampoline_test;

	constexpr int kGameResult = 1;
	constexpr int kReplacementResult = 2;

	extern "C" __attribute__((noinline)) int StressGameRoutine()
	{
		return kGameResult;
	}

	extern "C" __attribute__((noinline)) int StressReplacement()
	{
		return kReplacementResult;
	}

	// One site at each offset 0 to 12 within 16 bytes: inside an aligned 8-byte
	// word (0 to 3, 8 to 11), across one but inside 16 bytes (4 to 7), and
	// across a 16-byte boundary (12), written with the other threads suspended.
	constexpr std::size_t kSites = 13;
	constexpr std::size_t kStraddlingSite = 12;
	// Suspending threads takes milliseconds under Wine: that site changes less often.
	constexpr std::size_t kStraddlingEvery = 400;
	constexpr std::size_t kFunctionSpacing = 64;
	// sub rsp, 0x28; call <site>; add rsp, 0x28; ret
	constexpr std::array<std::uint8_t, 14> kCaller{ 0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3 };
	constexpr std::size_t kSiteInCaller = 4;

	// Stubs close below the code and 1 GiB above it: the two calls a site
	// switches between differ in every displacement byte, so a thread that
	// ran a mix of them would jump far off.
	constexpr std::uintptr_t kFarDistance = 0x40000000;

	class TrampolineStressTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			const auto start = FindFreeSpan(kFarDistance + 4 * kGranule);
			ASSERT_NE(start, 0u);
			near_ = std::make_unique<VirtualRegion>(start, kGranule);
			code_ = std::make_unique<VirtualRegion>(start + kGranule, kGranule);
			far_ = std::make_unique<VirtualRegion>(start + kGranule + kFarDistance, kGranule);
			ASSERT_TRUE(*near_ && *code_ && *far_);
			near_trampoline_.adopt(near_->bytes(), 128);
			far_trampoline_.adopt(far_->bytes(), 128);
			for (std::size_t i = 0; i < kSites; ++i) {
				const auto caller = code_->address() + kFunctionSpacing * i + (i + 16 - kSiteInCaller) % 16;
				std::memcpy(as_pointer(caller), kCaller.data(), kCaller.size());
				callers_[i] = reinterpret_cast<int (*)()>(caller);
				sites_[i] = caller + kSiteInCaller;
				static_cast<void>(near_trampoline_.write_5call(sites_[i], reinterpret_cast<std::uintptr_t>(&StressGameRoutine)));
			}
		}

		void Repoint(std::size_t site, bool to_replacement)
		{
			if (to_replacement) {
				static_cast<void>(far_trampoline_.write_5call(sites_[site], reinterpret_cast<std::uintptr_t>(&StressReplacement)));
			} else {
				static_cast<void>(near_trampoline_.write_5call(sites_[site], reinterpret_cast<std::uintptr_t>(&StressGameRoutine)));
			}
		}

		std::unique_ptr<VirtualRegion> near_, code_, far_;
		Trampoline near_trampoline_{ "Near" };
		Trampoline far_trampoline_{ "Far" };
		std::array<int (*)(), kSites> callers_{};
		std::array<std::uintptr_t, kSites> sites_{};
	};

	TEST_F(TrampolineStressTest, CallersSeeTheOldOrTheNewCallNeverAMix)
	{
		constexpr std::size_t kThreads = 4;
		constexpr std::size_t kRounds = 20001;  // odd: every site ends at the replacement
		std::atomic<bool> stop{ false };
		std::atomic<std::uint64_t> calls{ 0 };
		std::atomic<std::uint64_t> wrong{ 0 };
		std::vector<std::thread> threads;
		for (std::size_t t = 0; t < kThreads; ++t) {
			threads.emplace_back([&] {
				std::uint64_t mine = 0;
				while (!stop.load(std::memory_order_relaxed)) {
					for (const auto caller : callers_) {
						const int result = caller();
						if (result != kGameResult && result != kReplacementResult) {
							wrong.fetch_add(1);
						}
						++mine;
					}
				}
				calls.fetch_add(mine);
			});
		}

		const auto begin = std::chrono::steady_clock::now();
		std::size_t writes = 0;
		for (std::size_t round = 0; round < kRounds; ++round) {
			for (std::size_t site = 0; site < kSites; ++site) {
				if (site != kStraddlingSite || round % kStraddlingEvery < 2) {
					Repoint(site, round % 2 == 0);
					++writes;
				}
			}
		}
		const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
		stop = true;
		for (auto& thread : threads) {
			thread.join();
		}

		std::printf("%zu caller threads, %zu sites, %zu writes in %.2f s, %llu calls\n", kThreads, kSites, writes, elapsed,
			static_cast<unsigned long long>(calls.load()));
		EXPECT_EQ(wrong.load(), 0u);
		EXPECT_GT(calls.load(), writes);
		for (std::size_t site = 0; site < kSites; ++site) {
			EXPECT_EQ(callers_[site](), kReplacementResult) << "site " << site;
		}
	}
}
