#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "REL/Module.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"
#include "fixtures/StderrLogger.h"

namespace
{
	using SFSE::Trampoline;
	using namespace trampoline_test;

	constexpr std::uintptr_t kTwoGiB = 0x80000000;

	bool AllBytesAre(const std::uint8_t* bytes, std::size_t count, std::uint8_t value)
	{
		return std::all_of(bytes, bytes + count, [value](std::uint8_t byte) { return byte == value; });
	}

	bool IsOwnExecutableBlock(const void* block)
	{
		const auto info = Query(reinterpret_cast<std::uintptr_t>(block));
		return info.State == MEM_COMMIT && info.Protect == PAGE_EXECUTE_READWRITE &&
		       reinterpret_cast<std::uintptr_t>(block) % kGranule == 0;
	}

	// The search starts at the low end of the window: with the address 2 GiB
	// above a free stretch, the stretch's start is the first address queried.
	class TrampolineBlockSearchTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			low_ = FindFreeSpan(0x100000);
			ASSERT_NE(low_, 0u);
		}

		std::uintptr_t address() const { return low_ + kTwoGiB; }

		std::uintptr_t low_{ 0 };
	};

	TEST_F(TrampolineBlockSearchTest, FreeRegionIsUsedFromItsFirstGranularityBoundary)
	{
		const VirtualRegion taken{ low_, 0x11000, MEM_RESERVE, PAGE_NOACCESS };
		ASSERT_TRUE(taken);

		void* block = Trampoline::do_create(128, address());
		const ReleasedAtEnd release{ block };

		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block), low_ + 0x20000);
		EXPECT_TRUE(IsOwnExecutableBlock(block));
	}

	TEST_F(TrampolineBlockSearchTest, RegionTooSmallAboveItsBoundaryIsSkipped)
	{
		// Free: [low + 0x11000, low + 0x30000), 0x1F000 bytes, but only 0x10000 above its boundary.
		const VirtualRegion first{ low_, 0x11000, MEM_RESERVE, PAGE_NOACCESS };
		const VirtualRegion second{ low_ + 0x30000, 0x10000, MEM_RESERVE, PAGE_NOACCESS };
		ASSERT_TRUE(first && second);

		void* block = Trampoline::do_create(0x18000, address());
		const ReleasedAtEnd release{ block };

		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block), low_ + 0x40000);
	}

	TEST(TrampolineBlockSearch, AddressBelowTwoGiBSearchesFromTheBottom)
	{
		void* block = Trampoline::do_create(128, 0x1000);
		const ReleasedAtEnd release{ block };

		ASSERT_NE(block, nullptr);
		EXPECT_LT(reinterpret_cast<std::uintptr_t>(block), kTwoGiB);
		EXPECT_TRUE(IsOwnExecutableBlock(block));
	}

	// A free region large enough for a block the system cannot commit: more
	// than the memory it reports it could back.
	TEST(TrampolineBlockSearch, FailedCommitIsWarnedAbout)
	{
		constexpr std::size_t kHuge = std::size_t{ 1 } << 40;
		MEMORYSTATUSEX status{};
		status.dwLength = sizeof(status);
		ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
		if (status.ullTotalPageFile >= kHuge) {
			GTEST_SKIP() << "the system could commit the block";
		}
		const auto low = FindFreeSpan(2 * kHuge);
		ASSERT_NE(low, 0u);
		const CapturedLog log;

		void* block = Trampoline::do_create(kHuge, low + kTwoGiB);
		const ReleasedAtEnd release{ block };

		EXPECT_EQ(block, nullptr);
		const auto entries = log.entries();
		ASSERT_EQ(entries.size(), 1u);
		EXPECT_EQ(entries[0].level, spdlog::level::warn);
		EXPECT_TRUE(std::regex_match(entries[0].message, std::regex("VirtualAlloc failed with code: 0x[0-9A-F]{8}")))
			<< entries[0].message;
	}

	TEST(TrampolineBlockSearch, ZeroBytesGiveNoBlock)
	{
		EXPECT_EQ(Trampoline::do_create(0, 0x140000000), nullptr);
	}

	// Beyond the user address space every query fails.
	class TrampolineFailedQueryTest : public testing::TestWithParam<std::uintptr_t>
	{};

	TEST_P(TrampolineFailedQueryTest, LogsTheErrorCodeAndGivesNull)
	{
		const CapturedLog log;
		EXPECT_EQ(Trampoline::do_create(128, GetParam()), nullptr);

		const auto entries = log.entries();
		ASSERT_EQ(entries.size(), 1u);
		EXPECT_EQ(entries[0].level, spdlog::level::err);
		EXPECT_EQ(entries[0].message, "VirtualQuery failed with code: 0x00000057");
	}

	INSTANTIATE_TEST_SUITE_P(KernelSpace, TrampolineFailedQueryTest, testing::Values(0xFFFF800000000000, UINTPTR_MAX));

	// The whole window, and a granule either side, reserved by someone else.
	class TrampolineFullWindowTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			const auto start = FindFreeSpan(2 * kTwoGiB + 4 * kGranule);
			ASSERT_NE(start, 0u);
			taken_ = std::make_unique<VirtualRegion>(start, 2 * kTwoGiB + 2 * kGranule, MEM_RESERVE, PAGE_NOACCESS);
			ASSERT_TRUE(*taken_);
			address_ = start + kGranule + kTwoGiB;
		}

		std::unique_ptr<VirtualRegion> taken_;
		std::uintptr_t address_{ 0 };
	};

	TEST_F(TrampolineFullWindowTest, SearchGivesNullWithoutLogLine)
	{
		const CapturedLog log;
		EXPECT_EQ(Trampoline::do_create(128, address_), nullptr);
		EXPECT_THAT(log.messages(), testing::IsEmpty());
	}

	TEST_F(TrampolineFullWindowTest, CreateEndsTheProcess)
	{
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				Trampoline trampoline{ "Test" };
				trampoline.create(128, reinterpret_cast<void*>(address_));
			},
			testing::ExitedWithCode(1), "failed to create trampoline");
	}

	// A block of our own, anywhere.
	class TrampolineBlockTest : public testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(memory_); }

		std::uint8_t* block() const { return memory_.bytes(); }

		VirtualRegion memory_{ 0, 0x1000 };
		Trampoline trampoline_{ "Test" };
	};

	TEST_F(TrampolineBlockTest, AdoptionFillsTheCapacityWithBreakpoints)
	{
		trampoline_.adopt(block(), 128);

		EXPECT_TRUE(AllBytesAre(block(), 128, 0xCC));
		EXPECT_EQ(block()[128], 0);
		EXPECT_EQ(trampoline_.block(), reinterpret_cast<std::byte*>(block()));
		EXPECT_EQ(trampoline_.capacity(), 128u);
		EXPECT_EQ(trampoline_.used_size(), 0u);
	}

	TEST_F(TrampolineBlockTest, PiecesFollowEachOtherWithoutAlignment)
	{
		trampoline_.adopt(block(), 128);
		EXPECT_EQ(trampoline_.do_allocate(14), block());
		EXPECT_EQ(trampoline_.do_allocate(3), block() + 14);
		EXPECT_EQ(trampoline_.do_allocate(14), block() + 17);
		EXPECT_EQ(trampoline_.used_size(), 31u);
	}

	TEST_F(TrampolineBlockTest, ExactlyTheRemainingBytesStillFit)
	{
		trampoline_.adopt(block(), 128);
		static_cast<void>(trampoline_.do_allocate(114));
		EXPECT_EQ(trampoline_.do_allocate(14), block() + 114);
		EXPECT_EQ(trampoline_.used_size(), 128u);
	}

	TEST_F(TrampolineBlockTest, ThirteenRemainingBytesEndTheProcess)
	{
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				trampoline_.adopt(block(), 128);
				static_cast<void>(trampoline_.do_allocate(115));
				static_cast<void>(trampoline_.do_allocate(14));
			},
			testing::ExitedWithCode(1), testing::HasSubstr(NoRoomStop()));
	}

	TEST_F(TrampolineBlockTest, AllocationWithoutBlockEndsTheProcess)
	{
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				static_cast<void>(trampoline_.do_allocate(14));
			},
			testing::ExitedWithCode(1), "Failed to handle allocation request");
	}

	TEST_F(TrampolineBlockTest, NextPiecesLieWhereTheyAreTakenAsFarAsTheBlockHasRoom)
	{
		trampoline_.adopt(block(), 128);
		static_cast<void>(trampoline_.do_allocate(3));
		const auto planned = trampoline_.next_pieces(10, 14);
		ASSERT_EQ(planned.size(), 8u) << "125 bytes left hold eight pieces of 14";
		for (const auto piece : planned) {
			EXPECT_EQ(reinterpret_cast<std::uintptr_t>(trampoline_.do_allocate(14)), piece);
		}
		EXPECT_TRUE(trampoline_.next_pieces(1, 14).empty());
	}

	constexpr std::array<std::uintptr_t, 2> kTwoDestinations{ 0x1000, 0x2000 };

	TEST_F(TrampolineBlockTest, StubsTakenElsewhereThanPlannedEndTheProcess)
	{
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				trampoline_.adopt(block(), 128);
				const auto planned = trampoline_.next_pieces(2, SFSE::kStubSize);
				static_cast<void>(trampoline_.do_allocate(1));
				trampoline_.take_stubs(kTwoDestinations, planned);
			},
			testing::ExitedWithCode(1), "The trampoline's stub for 0x1000 lies at 0x\\w+, not where its branches were prepared");
	}

	TEST_F(TrampolineBlockTest, StubsTakenAsPlannedAreRecorded)
	{
		trampoline_.adopt(block(), 128);
		const auto planned = trampoline_.next_pieces(2, SFSE::kStubSize);
		trampoline_.take_stubs(kTwoDestinations, planned);
		EXPECT_EQ(trampoline_.stub_of(0x1000), planned[0]);
		EXPECT_EQ(trampoline_.stub_of(0x2000), planned[1]);
		EXPECT_EQ(trampoline_.stub_of(0x3000), std::nullopt);
		EXPECT_EQ(trampoline_.used_size(), 28u);
	}

	TEST_F(TrampolineBlockTest, NullBlockHasNoCapacity)
	{
		trampoline_.adopt(nullptr, 128);
		EXPECT_EQ(trampoline_.capacity(), 0u);
		EXPECT_EQ(trampoline_.block(), nullptr);
	}

	TEST_F(TrampolineBlockTest, StatisticsAfterAdoptionAndEveryPiece)
	{
		const CapturedLog log;
		trampoline_.adopt(block(), 128);
		for (int stub = 0; stub < 9; ++stub) {
			static_cast<void>(trampoline_.do_allocate(14));
		}

		EXPECT_THAT(log.messages(),
			testing::ElementsAre(
				"Test => 0B / 128B (00.00%)",
				"Test => 14B / 128B (10.94%)",
				"Test => 28B / 128B (21.88%)",
				"Test => 42B / 128B (32.81%)",
				"Test => 56B / 128B (43.75%)",
				"Test => 70B / 128B (54.69%)",
				"Test => 84B / 128B (65.62%)",
				"Test => 98B / 128B (76.56%)",
				"Test => 112B / 128B (87.50%)",
				"Test => 126B / 128B (98.44%)"));
		for (const auto& entry : log.entries()) {
			EXPECT_EQ(entry.level, spdlog::level::debug);
		}
	}

	TEST_F(TrampolineBlockTest, StatisticsOfAFullBlockShowAHundredPercent)
	{
		const CapturedLog log;
		trampoline_.adopt(block(), 14);
		static_cast<void>(trampoline_.do_allocate(14));
		EXPECT_EQ(log.messages().back(), "Test => 14B / 14B (100.00%)");
	}

	TEST_F(TrampolineBlockTest, SecondAdoptionGivesTheFirstBlockBack)
	{
		std::vector<std::pair<void*, std::size_t>> released;
		trampoline_.adopt(block(), 128, [&](void* start, std::size_t capacity) { released.emplace_back(start, capacity); });
		static_cast<void>(trampoline_.do_allocate(14));

		trampoline_.adopt(block() + 0x800, 64);

		EXPECT_THAT(released, testing::ElementsAre(std::pair<void*, std::size_t>{ block(), 128 }));
		EXPECT_EQ(trampoline_.block(), reinterpret_cast<std::byte*>(block() + 0x800));
		EXPECT_EQ(trampoline_.capacity(), 64u);
		EXPECT_EQ(trampoline_.used_size(), 0u);
	}

	TEST_F(TrampolineBlockTest, FreeBlockEmptiesTheTrampoline)
	{
		trampoline_.adopt(block(), 128);
		static_cast<void>(trampoline_.do_allocate(14));
		trampoline_.free_block();

		EXPECT_EQ(trampoline_.block(), nullptr);
		EXPECT_EQ(trampoline_.capacity(), 0u);
		EXPECT_EQ(trampoline_.used_size(), 0u);
	}

	TEST(TrampolineBlockOwnership, BlockWithoutDeleterIsNotReleased)
	{
		const VirtualRegion host{ 0, 0x1000 };
		ASSERT_TRUE(host);
		{
			Trampoline trampoline{ "Test" };
			trampoline.adopt(host.bytes(), 128);
		}
		EXPECT_EQ(Query(host.address()).State, static_cast<DWORD>(MEM_COMMIT));
	}

	TEST(TrampolineBlockOwnership, CreatedBlockIsReleased)
	{
		const VirtualRegion code{ 0, 0x1000 };
		ASSERT_TRUE(code);
		std::uintptr_t block = 0;
		{
			Trampoline trampoline{ "Test" };
			trampoline.create(128, code.bytes());
			block = reinterpret_cast<std::uintptr_t>(trampoline.block());
			ASSERT_TRUE(IsOwnExecutableBlock(trampoline.block()));
		}
		EXPECT_EQ(Query(block).State, static_cast<DWORD>(MEM_FREE));
	}

	TEST(TrampolineBlockOwnership, CreatedBlockLiesWithinReachAndIsFilledWithBreakpoints)
	{
		const VirtualRegion code{ 0, 0x1000 };
		ASSERT_TRUE(code);
		Trampoline trampoline{ "Test" };
		trampoline.create(128, code.bytes());

		const auto block = reinterpret_cast<std::uintptr_t>(trampoline.block());
		EXPECT_GE(block + kTwoGiB, code.address());
		EXPECT_LT(block, code.address() + kTwoGiB);
		EXPECT_EQ(trampoline.capacity(), 128u);
		EXPECT_TRUE(AllBytesAre(reinterpret_cast<const std::uint8_t*>(block), 128, 0xCC));
	}

	// The host's trampoline interface, answering from a block of its own.
	struct SimulatedTrampolineHost
	{
		static void* Allocate(SFSE::PluginHandle handle, std::size_t size)
		{
			requests.emplace_back(handle, size);
			return answer;
		}

		static inline std::vector<std::pair<SFSE::PluginHandle, std::size_t>> requests;
		static inline void* answer = nullptr;
		static inline const SFSE::TrampolineInterface record{ 1, &Allocate };
	};

	class TrampolineReserveTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(host_block_);
			auto& state = SFSE::detail::HostState::get();
			state.pluginHandle = 7;
			state.trampolineInterface = &SimulatedTrampolineHost::record;
			SimulatedTrampolineHost::answer = host_block_.bytes();
		}

		void TearDown() override
		{
			SFSE::DefaultTrampoline().free_block();
			SFSE::detail::HostState::get().trampolineInterface = nullptr;
		}

		// Where a block of our own must lie: within reach of the game's code.
		static std::uintptr_t GameCodeEnd()
		{
			const auto& text = REL::Module::game().section(REL::SectionSlot::text_exec);
			return text.address + text.size;
		}

		VirtualRegion host_block_{ 0, 0x1000 };
	};

	TEST_F(TrampolineReserveTest, DefaultTrampolineIsOneNamedObject)
	{
		EXPECT_EQ(&SFSE::DefaultTrampoline(), &SFSE::DefaultTrampoline());
		EXPECT_EQ(SFSE::DefaultTrampoline().name(), "Default Trampoline");
	}

	TEST_F(TrampolineReserveTest, HostBlockIsAdoptedAndFilled)
	{
		const CapturedLog log;
		SFSE::ReserveTrampoline(128);

		const auto& trampoline = SFSE::DefaultTrampoline();
		EXPECT_THAT(SimulatedTrampolineHost::requests, testing::ElementsAre(std::pair<SFSE::PluginHandle, std::size_t>{ 7, 128 }));
		EXPECT_EQ(trampoline.block(), reinterpret_cast<std::byte*>(host_block_.bytes()));
		EXPECT_EQ(trampoline.capacity(), 128u);
		EXPECT_TRUE(AllBytesAre(host_block_.bytes(), 128, 0xCC));
		EXPECT_THAT(log.messages(), testing::ElementsAre("Default Trampoline => 0B / 128B (00.00%)"));
	}

	TEST_F(TrampolineReserveTest, HostBlockIsNotReleased)
	{
		SFSE::ReserveTrampoline(128);
		SFSE::DefaultTrampoline().free_block();
		EXPECT_EQ(Query(host_block_.address()).State, static_cast<DWORD>(MEM_COMMIT));
	}

	TEST_F(TrampolineReserveTest, WithoutHostBlockOwnBlockIsCreatedNearTheGameCode)
	{
		SimulatedTrampolineHost::answer = nullptr;
		SFSE::ReserveTrampoline(128);

		const auto block = reinterpret_cast<std::uintptr_t>(SFSE::DefaultTrampoline().block());
		EXPECT_EQ(SimulatedTrampolineHost::requests.size(), 1u);
		EXPECT_TRUE(IsOwnExecutableBlock(SFSE::DefaultTrampoline().block()));
		EXPECT_GE(block + kTwoGiB, GameCodeEnd());
		EXPECT_LT(block, GameCodeEnd() + kTwoGiB);
		EXPECT_EQ(SFSE::DefaultTrampoline().capacity(), 128u);
	}

	TEST_F(TrampolineReserveTest, WithoutHostInterfaceOwnBlockIsCreatedAndReleased)
	{
		SFSE::detail::HostState::get().trampolineInterface = nullptr;
		SFSE::ReserveTrampoline(128);

		const auto block = reinterpret_cast<std::uintptr_t>(SFSE::DefaultTrampoline().block());
		EXPECT_TRUE(SimulatedTrampolineHost::requests.empty());
		EXPECT_TRUE(IsOwnExecutableBlock(SFSE::DefaultTrampoline().block()));
		SFSE::DefaultTrampoline().free_block();
		EXPECT_EQ(Query(block).State, static_cast<DWORD>(MEM_FREE));
	}
}
