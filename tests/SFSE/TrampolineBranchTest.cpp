/*
 * Tests how branches to distant destinations are written into code. A 5-byte call or jump at the
 * site leads to a 14-byte stub in the trampoline's block, and the stub jumps to the full 8-byte
 * address stored behind its first six bytes. BranchPatch first prepares a set of branches and
 * reports an outcome, then write() carries them out; a refused patch must leave sites, page
 * protections and stubs alone. The write_5call and write_5branch functions have no outcome to
 * return and end the process instead, so those cases run in EXPECT_EXIT.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/StderrLogger.h"

namespace
{
	using SFSE::Trampoline;
	using namespace trampoline_test;

	using Bytes5 = std::array<std::uint8_t, 5>;
	using Bytes14 = std::array<std::uint8_t, 14>;

	constexpr std::uintptr_t kTwoGiB = 0x80000000;
	// Eight different bytes, so a swapped order or a cut-off address shows in the stub. Tests with
	// this destination only inspect the code and never run it.
	constexpr std::uintptr_t kDestination = 0x1122334455667788;

	template <std::size_t N>
	std::array<std::uint8_t, N> ReadBytes(std::uintptr_t address)
	{
		std::array<std::uint8_t, N> bytes{};
		std::memcpy(bytes.data(), as_pointer(address), N);
		return bytes;
	}

	// Skips the opcode byte. The four bytes after it need not be aligned, hence the copy instead
	// of a read through a pointer.
	std::int32_t ReadDisplacement(std::uintptr_t site)
	{
		std::int32_t displacement = 0;
		std::memcpy(&displacement, as_pointer(site + 1), sizeof(displacement));
		return displacement;
	}

	// Where the 5-byte branch at `site` leads now.
	std::uintptr_t CurrentTarget(std::uintptr_t site)
	{
		// A displacement counts from the end of the instruction and is signed: 0x1234 leads to
		// site + 0x1239, and -0x1234 to site - 0x122F. Widening it as a signed number first keeps
		// the second case right.
		return site + 5 + static_cast<std::uintptr_t>(static_cast<std::int64_t>(ReadDisplacement(site)));
	}

	// Writes straight to memory, so the page must already be writable. Tests that change a
	// protection therefore call this, or Site(), beforehand.
	void WriteCall(std::uintptr_t site, std::int32_t displacement)
	{
		auto* bytes = as_pointer<std::uint8_t>(site);
		bytes[0] = 0xE8;
		std::memcpy(bytes + 1, &displacement, sizeof(displacement));
	}

	// Game code of our own (one granule, anywhere) and a trampoline within reach of it.
	class TrampolineBranchTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(code_);
			// The second argument is the code the block must lie near, since a 5-byte branch
			// reaches about 2 GiB either way.
			trampoline_.create(128, code_.bytes());
		}

		// A site holding a call with `displacement`, `offset` bytes into the code.
		std::uintptr_t Site(std::size_t offset, std::int32_t displacement = 0x1234)
		{
			const auto site = code_.address() + offset;
			WriteCall(site, displacement);
			return site;
		}

		// Stubs are packed from the start of the current block, so index 2 lies 28 bytes in. The
		// address is only computed; it does not say that the stub has been taken.
		std::uintptr_t Stub(std::size_t index) const
		{
			return reinterpret_cast<std::uintptr_t>(trampoline_.block()) + 14 * index;
		}

		VirtualRegion code_{ 0, kGranule };
		Trampoline trampoline_{ "Test" };
	};

	TEST_F(TrampolineBranchTest, SiteCallsTheStubAndTheStubJumpsToTheDestination)
	{
		const auto site = Site(0x100);
		static_cast<void>(trampoline_.write_5call(site, kDestination));

		// The low 32 bits of the unsigned difference are the right displacement even when the stub
		// lies below the site, where the subtraction wraps.
		const auto displacement = static_cast<std::uint32_t>(Stub(0) - (site + 5));
		EXPECT_EQ(ReadBytes<5>(site),
			(Bytes5{ 0xE8, static_cast<std::uint8_t>(displacement), static_cast<std::uint8_t>(displacement >> 8),
				static_cast<std::uint8_t>(displacement >> 16), static_cast<std::uint8_t>(displacement >> 24) }));
		// FF 25 with a zero displacement is a jump through the 8 bytes that follow it, and these
		// hold the destination with its lowest byte first.
		EXPECT_EQ(ReadBytes<14>(Stub(0)),
			(Bytes14{ 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }));
		EXPECT_EQ(trampoline_.used_size(), 14u);
	}

	TEST_F(TrampolineBranchTest, SitesWithOneDestinationShareOneStub)
	{
		const CapturedLog log;
		const auto first = Site(0x100);
		const auto second = Site(0x900);
		static_cast<void>(trampoline_.write_5call(first, kDestination));
		static_cast<void>(trampoline_.write_5call(second, kDestination));

		EXPECT_EQ(trampoline_.used_size(), 14u);
		EXPECT_EQ(CurrentTarget(first), Stub(0));
		EXPECT_EQ(CurrentTarget(second), Stub(0));
		// One line for two writes: 14 of 128 bytes are 10.9375 per cent, rounded to 10.94. The
		// second write finds its stub already there, so it takes no room and logs nothing.
		EXPECT_THAT(log.messages(), testing::ElementsAre("Test => 14B / 128B (10.94%)"));
	}

	// In one patch, as the plug-in writes its hooks: a destination of two
	// branches takes one stub, planned once and taken once.
	TEST_F(TrampolineBranchTest, BranchesOfOnePatchWithOneDestinationShareOneStub)
	{
		const std::array<SFSE::Branch, 4> branches{ { { Site(0x100), kDestination }, { Site(0x900), kDestination + 1 },
			{ Site(0x200), kDestination }, { Site(0x300), kDestination + 2 } } };
		SFSE::BranchPatch patch{ trampoline_, branches };
		ASSERT_EQ(patch.outcome().status, SFSE::PatchStatus::prepared);
		patch.write();

		// Three different destinations at 14 bytes each. Stubs are numbered in the order in which
		// destinations first appear, so the third branch goes back to stub 0 and the fourth gets
		// stub 2.
		EXPECT_EQ(trampoline_.used_size(), 42u);
		EXPECT_EQ(CurrentTarget(branches[0].site), Stub(0));
		EXPECT_EQ(CurrentTarget(branches[1].site), Stub(1));
		EXPECT_EQ(CurrentTarget(branches[2].site), Stub(0));
		EXPECT_EQ(CurrentTarget(branches[3].site), Stub(2));
		// Byte 6 is the lowest byte of the stored address: 0x88 + 2.
		EXPECT_EQ(ReadBytes<14>(Stub(2))[6], 0x8A);
	}

	TEST_F(TrampolineBranchTest, EachDestinationGetsItsOwnStub)
	{
		const auto first = Site(0x100);
		const auto second = Site(0x900);
		static_cast<void>(trampoline_.write_5call(first, kDestination));
		static_cast<void>(trampoline_.write_5call(second, kDestination + 1));

		EXPECT_EQ(trampoline_.used_size(), 28u);
		EXPECT_EQ(CurrentTarget(second), Stub(1));
		EXPECT_EQ(ReadBytes<14>(Stub(1))[6], 0x89);
	}

	TEST_F(TrampolineBranchTest, NewBlockForgetsTheOldStubs)
	{
		static_cast<void>(trampoline_.write_5call(Site(0x100), kDestination));
		trampoline_.create(128, code_.bytes());

		const auto site = Site(0x200);
		static_cast<void>(trampoline_.write_5call(site, kDestination));
		EXPECT_EQ(trampoline_.used_size(), 14u);
		// Stub(0) is computed from the new block. A stub remembered from the first block would
		// give another target and leave used_size() at 0.
		EXPECT_EQ(CurrentTarget(site), Stub(0));
	}

	// Every offset within 16 bytes that chooses another way of writing, with the
	// opcode kept and changed: the site holds the new branch, its neighbours are untouched.
	class TrampolineSiteOffsetTest : public TrampolineBranchTest,
									 public testing::WithParamInterface<std::tuple<std::size_t, std::uint8_t>>
	{};

	// "offset_3_call", "offset_3_jump".
	std::string SiteOffsetName(const testing::TestParamInfo<TrampolineSiteOffsetTest::ParamType>& info)
	{
		const auto [offset, opcode] = info.param;
		return "offset_" + std::to_string(offset) + (opcode == SFSE::kCallOpcode ? "_call" : "_jump");
	}

	TEST_P(TrampolineSiteOffsetTest, WritesTheBranchAndNothingBeside)
	{
		const auto [offset, opcode] = GetParam();
		// Fills 0x100 to 0x13F. The sites start between 0x110 and 0x11F, so the eight bytes
		// compared on each side, from 0x108 up to 0x12B, all lie within the fill.
		std::memset(code_.bytes() + 0x100, 0x90, 0x40);
		const auto site = Site(0x110 + offset);
		trampoline_.write_5branch(site, kDestination, opcode);

		EXPECT_EQ(ReadBytes<1>(site)[0], opcode);
		EXPECT_EQ(CurrentTarget(site), Stub(0));
		EXPECT_EQ(ReadBytes<8>(site - 8), (std::array<std::uint8_t, 8>{ 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90 }));
		EXPECT_EQ(ReadBytes<8>(site + 5), (std::array<std::uint8_t, 8>{ 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90 }));
	}

	// The five bytes at offsets 0 and 3 stay within one group of eight. Those at 5 and 7 cross
	// into the next, at 7 right behind the opcode; those at 12, 14 and 15 cross a boundary of
	// sixteen, at 15 again right behind the opcode. 0xE8 keeps the opcode that Site() wrote, 0xE9
	// changes it.
	INSTANTIATE_TEST_SUITE_P(Offsets, TrampolineSiteOffsetTest,
		testing::Combine(testing::Values(0, 3, 5, 7, 12, 14, 15), testing::Values(0xE8, 0xE9)), SiteOffsetName);

	// A site whose bytes cross into a page of another protection, and a second
	// site on the first page: each page gets its own protection back.
	TEST_F(TrampolineBranchTest, EveryPageGetsItsOwnProtectionBack)
	{
		// The call starts at 0xFFE: two of its bytes lie on the first page and three on the
		// second.
		const auto crossing = Site(0x1000 - 2);
		const auto beside = Site(0x800);
		DWORD previous = 0;
		// Protections are set after both Site() calls, which need writable pages. They differ, so
		// giving both pages the value saved for one of them would show.
		ASSERT_TRUE(::VirtualProtect(code_.bytes(), 0x1000, PAGE_EXECUTE_READ, &previous));
		ASSERT_TRUE(::VirtualProtect(code_.bytes() + 0x1000, 0x1000, PAGE_READONLY, &previous));
		const std::array<SFSE::Branch, 2> branches{ { { crossing, kDestination }, { beside, kDestination + 1 } } };
		{
			SFSE::BranchPatch patch{ trampoline_, branches };
			ASSERT_EQ(patch.outcome().status, SFSE::PatchStatus::prepared);
			patch.write();
		}
		EXPECT_EQ(Query(code_.address()).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
		EXPECT_EQ(Query(code_.address() + 0x1000).Protect, static_cast<DWORD>(PAGE_READONLY));
		EXPECT_EQ(CurrentTarget(crossing), Stub(0));
		EXPECT_EQ(CurrentTarget(beside), Stub(1));
	}

	class TrampolinePreviousTargetTest : public TrampolineBranchTest, public testing::WithParamInterface<std::int32_t>
	{};

	TEST_P(TrampolinePreviousTargetTest, IsTheTargetOfTheOverwrittenCall)
	{
		const auto site = Site(0x100, GetParam());
		// The old target is worked out from the parameter alone, because the write replaces the
		// displacement it came from.
		const auto expected = site + 5 + static_cast<std::uintptr_t>(static_cast<std::int64_t>(GetParam()));
		EXPECT_EQ(trampoline_.write_5call(site, kDestination), expected);
	}

	// The two extremes lead about 2 GiB away, where nothing has to exist: the old target is only
	// calculated and returned, neither read nor called.
	INSTANTIATE_TEST_SUITE_P(Displacements, TrampolinePreviousTargetTest,
		testing::Values(0, 0x1234, -0x1234, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()));

	extern "C" __attribute__((noinline)) int ReturnsFortyTwo()
	{
		return 42;
	}

	TEST_F(TrampolineBranchTest, PatchedCodeRunsTheDestination)
	{
		// sub rsp, 0x28; call <site>; add rsp, 0x28; ret
		const std::array<std::uint8_t, 14> thunk{ 0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3 };
		std::memcpy(code_.bytes(), thunk.data(), thunk.size());
		// The call follows the 4-byte stack adjustment. The 0x28 bytes reserved there are the 32
		// bytes the Windows x64 convention gives a called function, plus 8 to align the stack.
		const auto site = code_.address() + 4;

		// The thunk's call has displacement 0, so its old target is the instruction right behind
		// it.
		EXPECT_EQ(trampoline_.write_5call(site, reinterpret_cast<std::uintptr_t>(&ReturnsFortyTwo)), site + 5);
		EXPECT_EQ(reinterpret_cast<int (*)()>(code_.address())(), 42);
	}

	class TrampolineProtectionTest : public TrampolineBranchTest, public testing::WithParamInterface<DWORD>
	{};

	TEST_P(TrampolineProtectionTest, IsRestoredAfterTheWrite)
	{
		// On the second page of the code, away from its start. VirtualProtect works on whole
		// pages, so protecting five bytes changes that page and no other.
		const auto site = Site(0x1100);
		DWORD previous = 0;
		ASSERT_TRUE(::VirtualProtect(as_pointer(site), 5, GetParam(), &previous));

		trampoline_.write_5branch(site, kDestination, 0xE8);

		EXPECT_EQ(Query(site).Protect, GetParam());
		// Under PAGE_NOACCESS the test itself could not read the site, so the page is opened again
		// before the target is checked.
		ASSERT_TRUE(::VirtualProtect(as_pointer(site), 5, PAGE_EXECUTE_READWRITE, &previous));
		EXPECT_EQ(CurrentTarget(site), Stub(0));
	}

	INSTANTIATE_TEST_SUITE_P(Protections, TrampolineProtectionTest,
		testing::Values(PAGE_EXECUTE_READ, PAGE_READONLY, PAGE_NOACCESS, PAGE_READWRITE, PAGE_EXECUTE_READWRITE));

	// Code the process can read but never make writable: a read-only view of a
	// section, filled through a second, writable view.
	class TrampolineLockedCodeTest : public TrampolineBranchTest
	{
	protected:
		void SetUp() override
		{
			// Runs first, for the trampoline near code_. The fatal checks inside it only leave
			// that function, not this one.
			TrampolineBranchTest::SetUp();
			// With no file behind it the section lives in the paging file. Both views show the
			// same memory, so bytes written through one can be read through the other.
			section_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kGranule, nullptr);
			ASSERT_NE(section_, nullptr);
			writable_ = ::MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, 0);
			readable_ = ::MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0);
			ASSERT_TRUE(writable_ && readable_);
		}

		void TearDown() override
		{
			::UnmapViewOfFile(readable_);
			::UnmapViewOfFile(writable_);
			::CloseHandle(section_);
		}

		HANDLE section_{ nullptr };
		void* writable_{ nullptr };
		void* readable_{ nullptr };
	};

	TEST_F(TrampolineLockedCodeTest, EndsTheProcessNamingTheCodeAndTheError)
	{
		// Written through the writable view, and visible at `site` in the read-only one.
		WriteCall(reinterpret_cast<std::uintptr_t>(writable_), -0x40);
		const auto site = reinterpret_cast<std::uintptr_t>(readable_);
		// The statement runs in a child process, so its exit does not end the test program and
		// this process's trampoline is unchanged. The log goes to stderr because that is the text
		// the matcher is given.
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				static_cast<void>(trampoline_.write_5call(site, kDestination));
			},
			testing::ExitedWithCode(1),
			testing::HasSubstr(fmt::format("The code at 0x{:X} cannot be made writable: VirtualProtect failed with code 0x", site)));
	}

	// A patch whose second branch is refused leaves the first site as it was,
	// its page's protection included, and write() then changes nothing.
	TEST_F(TrampolineLockedCodeTest, RefusedPatchChangesNoSite)
	{
		const auto open = Site(0x100);
		const auto second_open = Site(0x200);
		WriteCall(reinterpret_cast<std::uintptr_t>(writable_), -0x40);
		const auto locked = reinterpret_cast<std::uintptr_t>(readable_);
		DWORD previous = 0;
		ASSERT_TRUE(::VirtualProtect(as_pointer(open), 5, PAGE_EXECUTE_READ, &previous));
		const auto before = ReadBytes<5>(open);
		Trampoline one_stub{ "One stub" };
		// Room for exactly one stub, in a block within reach of the code. The two branches have
		// different destinations, so the second finds no space. trampoline_ takes no stub in this
		// test, so the two never write to the same bytes.
		one_stub.adopt(trampoline_.block() + 64, 14);

		struct Case
		{
			Trampoline* trampoline;
			std::uintptr_t second;
			SFSE::PatchStatus status;
		};
		for (const auto& c : { Case{ &one_stub, second_open, SFSE::PatchStatus::no_stub_space },
				 Case{ &trampoline_, locked, SFSE::PatchStatus::not_writable } }) {
			SCOPED_TRACE(static_cast<int>(c.status));
			const std::array<SFSE::Branch, 2> branches{ { { open, kDestination }, { c.second, kDestination + 1 } } };
			{
				SFSE::BranchPatch patch{ *c.trampoline, branches };
				EXPECT_EQ(patch.outcome().status, c.status);
				EXPECT_EQ(patch.outcome().branch, 1u);
				// A system error code comes only with the refused protection change; lack of stub
				// space is found without a failing system call.
				EXPECT_EQ(patch.outcome().error != 0, c.status == SFSE::PatchStatus::not_writable);
				// Checked while the patch still exists, so the protection must come back during
				// preparation and not only in the destructor.
				EXPECT_EQ(Query(open).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "put back at once";
				patch.write();
			}
			EXPECT_EQ(ReadBytes<5>(open), before);
			EXPECT_EQ(Query(open).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
			EXPECT_EQ(c.trampoline->used_size(), 0u) << "no stub taken";
		}
	}

	// The barrier's page, which preparation commits and flips once, refused
	// in two ways: the patch is refused with the system's code, before any
	// stub is taken or any site changed.
	void* WINAPI NoMemory(void*, SIZE_T, DWORD, DWORD)
	{
		::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}

	// The real function, to which NoReadOnly hands every request it does not refuse.
	decltype(&::VirtualProtect) system_protect = nullptr;

	BOOL WINAPI NoReadOnly(void* address, SIZE_T size, DWORD protection, DWORD* previous)
	{
		// Only the change to read-only fails. Making the site's page writable still succeeds, so
		// the refusal can only come from the barrier's page.
		if (protection == PAGE_READONLY) {
			::SetLastError(ERROR_ACCESS_DENIED);
			return FALSE;
		}
		return system_protect(address, size, protection, previous);
	}

	TEST_F(TrampolineBranchTest, WithoutTheStepBarrierNothingChanges)
	{
		const auto site = Site(0x100);
		const auto before = ReadBytes<5>(site);
		struct Case
		{
			const char* function;
			const void* replacement;
			std::uint32_t error;
		};
		for (const auto& c : { Case{ "VirtualAlloc", reinterpret_cast<const void*>(&NoMemory), ERROR_NOT_ENOUGH_MEMORY },
				 Case{ "VirtualProtect", reinterpret_cast<const void*>(&NoReadOnly), ERROR_ACCESS_DENIED } }) {
			SCOPED_TRACE(c.function);
			const std::array<SFSE::Branch, 1> branch{ { { site, kDestination } } };
			{
				// Declared before the BranchPatch and therefore destroyed after it, so
				// preparation, write() and the patch's destructor all meet the replaced function.
				const fixtures::ImportPatch refusing{ ::GetModuleHandleW(nullptr), "kernel32.dll", c.function, c.replacement };
				// Asked of kernel32 itself, because the import table entry now points to the
				// replacement; calling through that entry would make NoReadOnly call itself. It
				// has to be set before the patch is prepared.
				system_protect = reinterpret_cast<decltype(&::VirtualProtect)>(
					reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "VirtualProtect")));
				SFSE::BranchPatch patch{ trampoline_, branch };
				EXPECT_EQ(patch.outcome().status, SFSE::PatchStatus::no_step_barrier);
				// The code which the replacement left with SetLastError must arrive here
				// unchanged.
				EXPECT_EQ(patch.outcome().error, c.error);
				patch.write();
			}
			EXPECT_EQ(ReadBytes<5>(site), before);
			EXPECT_EQ(Query(site).Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
			EXPECT_EQ(trampoline_.used_size(), 0u) << "no stub taken";
		}
	}

	TEST_F(TrampolineBranchTest, NineStubsFitAndATenthEndsTheProcess)
	{
		// Nine stubs take 126 of the 128 bytes, and a tenth would need 140. The check for 126
		// makes sure that the tenth call is the one that ends the process: if the count is off,
		// the child does not exit this way and the test fails.
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				for (std::uintptr_t stub = 0; stub < 9; ++stub) {
					static_cast<void>(trampoline_.write_5call(Site(0x100 + 8 * stub), kDestination + stub));
				}
				if (trampoline_.used_size() == 126) {
					static_cast<void>(trampoline_.write_5call(Site(0x200), kDestination + 9));
				}
			},
			testing::ExitedWithCode(1), testing::HasSubstr(NoRoomStop()));
	}

	TEST_F(TrampolineBranchTest, NineStubsFillAHundredAndTwentySixBytes)
	{
		// The sites are 8 bytes apart so that the 5-byte calls do not overlap, and each has its
		// own destination so that no stub is shared.
		for (std::uintptr_t stub = 0; stub < 9; ++stub) {
			static_cast<void>(trampoline_.write_5call(Site(0x100 + 8 * stub), kDestination + stub));
		}
		EXPECT_EQ(trampoline_.used_size(), 126u);
	}

	// How far the first stub lies above the start of the memory below it.
	constexpr std::uintptr_t kStubAboveLowMemory = kTwoGiB + kGranule;

	// A stub at `block` and sites exactly at the ends of its reach, in memory
	// placed about 2 GiB either side of it.
	class TrampolineReachTest : public testing::TestWithParam<std::int64_t>
	{
	protected:
		void SetUp() override
		{
			// Room for everything on both sides of the stub: the upper region ends 4 GiB and two
			// granules above `start`, inside the span of 4 GiB and eight granules.
			const auto start = FindFreeSpan(2 * kTwoGiB + 8 * kGranule);
			ASSERT_NE(start, 0u);
			block_ = start + kStubAboveLowMemory;
			below_ = std::make_unique<VirtualRegion>(start, 2 * kGranule);
			stub_memory_ = std::make_unique<VirtualRegion>(block_, kGranule);
			above_ = std::make_unique<VirtualRegion>(block_ + kTwoGiB - kGranule, 2 * kGranule);
			ASSERT_TRUE(*below_ && *stub_memory_ && *above_);
			// Adopted rather than created, because the stub must lie at exactly block_ for the
			// distances below to hold.
			trampoline_.adopt(stub_memory_->bytes(), 128);
		}

		// The site whose call to the first stub has the given displacement.
		std::uintptr_t SiteFor(std::int64_t displacement) const
		{
			// The inverse of CurrentTarget. 2147483647 gives block_ - 0x80000004, in below_, and
			// -2147483648 gives block_ + 0x7FFFFFFB, in above_, where the unsigned subtraction of
			// a negative number wraps into an addition.
			return block_ - 5 - static_cast<std::uintptr_t>(displacement);
		}

		std::uintptr_t block_{ 0 };
		std::unique_ptr<VirtualRegion> below_, stub_memory_, above_;
		// Declared last and so destroyed first, before the region whose memory it adopted.
		Trampoline trampoline_{ "Test" };
	};

	class TrampolineAcceptedReachTest : public TrampolineReachTest
	{};

	TEST_P(TrampolineAcceptedReachTest, SiteCallsTheStub)
	{
		const auto site = SiteFor(GetParam());
		// Nothing was written at the site before, so its displacement reads as 0 and the old
		// target is site + 5. That no call opcode stands there does not matter to write_5call.
		EXPECT_EQ(trampoline_.write_5call(site, kDestination), site + 5);
		EXPECT_EQ(ReadDisplacement(site), GetParam());
		EXPECT_EQ(CurrentTarget(site), block_);
	}

	INSTANTIATE_TEST_SUITE_P(Bounds, TrampolineAcceptedReachTest, testing::Values(-2147483648LL, 2147483647LL));

	class TrampolineRejectedReachTest : public TrampolineReachTest
	{};

	TEST_P(TrampolineRejectedReachTest, EndsTheProcess)
	{
		// All three sites lie in allocated memory, so the range check and not an access fault has
		// to end the process. The third displacement gives block_ - kStubAboveLowMemory, the first
		// byte of below_.
		const auto site = SiteFor(GetParam());
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				static_cast<void>(trampoline_.write_5call(site, kDestination));
			},
			testing::ExitedWithCode(1), "displacement is out of range");
	}

	// One past each bound, and the far end of the memory below.
	INSTANTIATE_TEST_SUITE_P(Bounds, TrampolineRejectedReachTest,
		testing::Values(2147483648LL, -2147483649LL, static_cast<std::int64_t>(kStubAboveLowMemory - 5)));
}

namespace
{
	using namespace trampoline_test;

	constexpr std::uintptr_t kTarget = 0x1122334455667788;

	// Branches refused before any site is read beyond what the checks need, or written.
	struct RefusalCase
	{
		const char* name;
		std::vector<std::size_t> offsets;  // of the sites, into the code
		std::uint8_t opcode;               // written at the last site
		// `branch` is the index of the refused branch, `other` the earlier one it overlaps and
		// `found` the opcode met at the site; those a case leaves out must keep their default
		// values.
		SFSE::PatchOutcome expected;
		std::uint8_t first_opcode{ 0xE8 };  // found at the first site
	};

	// GoogleTest calls this to print the parameter in its messages; without it they would show the
	// raw bytes of the struct.
	void PrintTo(const RefusalCase& c, std::ostream* out)
	{
		*out << c.name;
	}

	class TrampolineRefusalTest : public testing::TestWithParam<RefusalCase>
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(code_);
			trampoline_.create(128, code_.bytes());
			std::memset(code_.bytes(), 0x90, 0x1000);
		}

		VirtualRegion code_{ 0, kGranule };
		SFSE::Trampoline trampoline_{ "Test" };
	};

	TEST_P(TrampolineRefusalTest, NamesTheBranchesAndChangesNoSite)
	{
		const auto& c = GetParam();
		std::vector<SFSE::Branch> branches;
		for (const auto offset : c.offsets) {
			const auto site = code_.address() + offset;
			if (offset < 0x1000) {
				*as_pointer<std::uint8_t>(site) = 0xE8;
			}
			// The size is read before the new element is added, so each branch gets a destination
			// of its own and would need its own stub.
			branches.push_back({ .site = site,
				.destination = kTarget + branches.size(),
				.expected_opcode = 0xE8,
				.range = SFSE::CodeRange{ code_.address(), 0x1000 } });
		}
		branches.back().opcode = c.opcode;
		// After the loop, which puts 0xE8 at the sites within the range and would otherwise
		// overwrite this byte.
		code_.bytes()[c.offsets.front()] = c.first_opcode;
		// Beyond the range lies a page that cannot be read: a check that read the site there would crash.
		DWORD previous = 0;
		ASSERT_TRUE(::VirtualProtect(code_.bytes() + 0x1000, 0x1000, PAGE_NOACCESS, &previous));
		ASSERT_TRUE(::VirtualProtect(code_.bytes(), 0x1000, PAGE_EXECUTE_READ, &previous));
		const auto before = std::vector<std::uint8_t>(code_.bytes(), code_.bytes() + 0x1000);
		{
			SFSE::BranchPatch patch{ trampoline_, branches };
			EXPECT_EQ(patch.outcome().status, c.expected.status);
			EXPECT_EQ(patch.outcome().branch, c.expected.branch);
			EXPECT_EQ(patch.outcome().other, c.expected.other);
			EXPECT_EQ(patch.outcome().found, c.expected.found);
			EXPECT_EQ(Query(code_.address()).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "put back at once";
			patch.write();
		}
		// The whole range is compared, not just the sites, so a stray write anywhere in it would
		// show.
		EXPECT_EQ(std::vector<std::uint8_t>(code_.bytes(), code_.bytes() + 0x1000), before);
		EXPECT_EQ(trampoline_.used_size(), 0u) << "no stub taken";
	}

	// At 0xFFC the last of the five bytes lies at 0x1000, just past the range. Calls at 0x100 and
	// 0x104 share the byte at 0x104, so the third branch is refused and names the first. At 0x13F
	// the opcode is the last byte of a 64-byte cache line and the displacement starts in the next.
	INSTANTIATE_TEST_SUITE_P(Cases, TrampolineRefusalTest,
		testing::Values(
			RefusalCase{ "OutsideTheRange", { 0x100, 0x1000 - 4 }, 0xE8, { .status = SFSE::PatchStatus::outside_range, .branch = 1 } },
			RefusalCase{ "OnAnUnreadablePage", { 0x100, 0x1800 }, 0xE8, { .status = SFSE::PatchStatus::outside_range, .branch = 1 } },
			RefusalCase{ "FourBytesApart", { 0x100, 0x200, 0x104 }, 0xE8,
				{ .status = SFSE::PatchStatus::overlaps, .branch = 2, .other = 0 } },
			RefusalCase{ "OneSiteTwice", { 0x200, 0x200 }, 0xE8, { .status = SFSE::PatchStatus::overlaps, .branch = 1 } },
			RefusalCase{ "NoCallAtTheSite", { 0x100, 0x300 }, 0xE8,
				{ .status = SFSE::PatchStatus::unexpected_opcode, .branch = 0, .found = 0x90 }, 0x90 },
			RefusalCase{ "AnOpcodeChangeAcrossACacheLine", { 0x100, 0x13F }, 0xE9,
				{ .status = SFSE::PatchStatus::split_jump, .branch = 1 } }),
		[](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

	// The call writer, which asks for no checks, ends the process instead.
	TEST(TrampolineSplitJump, EndsTheProcessBeforeTheSiteChanges)
	{
		VirtualRegion code{ 0, kGranule };
		ASSERT_TRUE(code);
		SFSE::Trampoline trampoline{ "Test" };
		trampoline.create(128, code.bytes());
		// The same offset as the last case above, with 0xE8 to be replaced by 0xE9, so that opcode
		// and displacement would have to change in two cache lines.
		const auto site = code.address() + 0x13F;
		*as_pointer<std::uint8_t>(site) = 0xE8;
		EXPECT_EXIT(
			{
				fixtures::LogToStderr();
				trampoline.write_5branch(site, kTarget, 0xE9);
			},
			testing::ExitedWithCode(1),
			testing::HasSubstr(fmt::format(
				"The branch at 0x{:X} cannot change its opcode there: its first two bytes lie in two cache lines", site)));
	}
}
