// What other processors can see of a branch being written: the site's five
// bytes each time the write makes every processor serialise, caught at the
// system calls that do it (FlushProcessWriteBuffers on Windows, the change of
// a page's protection on Wine), and after every store to the site's first two bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"
#include "fixtures/ImportPatch.h"

namespace
{
	using namespace trampoline_test;

	using Bytes5 = std::array<std::uint8_t, 5>;

	constexpr std::uintptr_t kDestination = 0x1122334455667788;

	template <class Function>
	Function* SystemFunction(const char* name)
	{
		return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
	}

	// Debug registers 0 and 1 of this thread, watching writes to the two bytes
	// at `address`.
	void WatchWrites(std::uintptr_t address, bool on)
	{
		CONTEXT context{};
		context.ContextFlags = CONTEXT_DEBUG_REGISTERS;
		::GetThreadContext(::GetCurrentThread(), &context);
		context.Dr0 = on ? address : 0;
		context.Dr1 = on ? address + 1 : 0;
		// L0 and L1, R/W = 01 for each: break after a write to its 1 byte (LEN = 00).
		context.Dr7 = on ? 0x110005 : 0;
		context.Dr6 = 0;
		::SetThreadContext(::GetCurrentThread(), &context);
	}

	// The site's bytes while the recorder lives, a run of equal ones kept once:
	// at each serialising call; and, with those, after each store to its first
	// two bytes (caught by data breakpoints), where a store that another
	// processor could see alone shows.
	class StepRecorder
	{
	public:
		explicit StepRecorder(std::uintptr_t site) : handler_(::AddVectoredExceptionHandler(1, &StoreCaught))
		{
			site_ = site;
			at_serialising_calls_.clear();
			after_stores_too_.clear();
			recording_ = true;
			WatchWrites(site, true);
		}
		StepRecorder(const StepRecorder&) = delete;
		StepRecorder& operator=(const StepRecorder&) = delete;
		~StepRecorder()
		{
			WatchWrites(site_, false);
			recording_ = false;
			::RemoveVectoredExceptionHandler(handler_);
		}

		static const std::vector<Bytes5>& at_serialising_calls() { return at_serialising_calls_; }
		static const std::vector<Bytes5>& after_stores_too() { return after_stores_too_; }

	private:
		static void Keep(std::vector<Bytes5>& snapshots)
		{
			Bytes5 bytes{};
			std::memcpy(bytes.data(), as_pointer(site_), bytes.size());
			if (snapshots.empty() || snapshots.back() != bytes) {
				snapshots.push_back(bytes);
			}
		}

		static void Serialising()
		{
			if (recording_) {
				Keep(at_serialising_calls_);
				Keep(after_stores_too_);
			}
		}

		static BOOL WINAPI Protect(void* address, SIZE_T size, DWORD protection, DWORD* previous)
		{
			Serialising();
			return system_protect_(address, size, protection, previous);
		}

		static void WINAPI Flush()
		{
			Serialising();
			system_flush_();
		}

		static LONG CALLBACK StoreCaught(EXCEPTION_POINTERS* exception)
		{
			if (!recording_ || exception->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP) {
				return EXCEPTION_CONTINUE_SEARCH;
			}
			Keep(after_stores_too_);
			exception->ContextRecord->Dr6 = 0;
			return EXCEPTION_CONTINUE_EXECUTION;
		}

		static inline std::uintptr_t site_{ 0 };
		static inline bool recording_{ false };
		static inline std::vector<Bytes5> at_serialising_calls_;
		static inline std::vector<Bytes5> after_stores_too_;
		static inline decltype(&::VirtualProtect) const system_protect_{ SystemFunction<decltype(::VirtualProtect)>("VirtualProtect") };
		static inline decltype(&::FlushProcessWriteBuffers) const system_flush_{
			SystemFunction<decltype(::FlushProcessWriteBuffers)>("FlushProcessWriteBuffers")
		};

		void* handler_;
		fixtures::ImportPatch protect_{ ::GetModuleHandleW(nullptr), "kernel32.dll", "VirtualProtect",
			reinterpret_cast<const void*>(&Protect) };
		fixtures::ImportPatch flush_{ ::GetModuleHandleW(nullptr), "kernel32.dll", "FlushProcessWriteBuffers",
			reinterpret_cast<const void*>(&Flush) };
	};

	struct StepCase
	{
		std::size_t offset;  // of the site within 64 bytes
		std::uint8_t opcode;
		bool three_steps;
	};

	void PrintTo(const StepCase& c, std::ostream* out)
	{
		*out << "offset " << c.offset << ", opcode 0x" << std::hex << int{ c.opcode };
	}

	std::string Hex(const Bytes5& bytes)
	{
		std::string text;
		for (const auto byte : bytes) {
			char part[4];
			std::snprintf(part, sizeof(part), "%02X ", byte);
			text += part;
		}
		text.pop_back();
		return "[" + text + "]";
	}

	class TrampolineStepTest : public testing::TestWithParam<StepCase>
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(code_);
			trampoline_.create(128, code_.bytes());
		}

		VirtualRegion code_{ 0, kGranule };
		SFSE::Trampoline trampoline_{ "Test" };
	};

	TEST_P(TrampolineStepTest, EveryProcessorSeesEachStepInTurn)
	{
		const auto& c = GetParam();
		const auto site = code_.address() + 0x100 + c.offset;
		const Bytes5 old{ 0xE8, 0x40, 0x00, 0x03, 0x00 };
		std::memcpy(as_pointer(site), old.data(), old.size());
		const std::array<SFSE::Branch, 1> branch{ { { site, kDestination, c.opcode } } };
		SFSE::BranchPatch patch{ trampoline_, branch };
		ASSERT_EQ(patch.outcome().status, SFSE::PatchStatus::prepared);
		{
			const StepRecorder recorder{ site };
			patch.write();
		}

		const auto displacement = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(trampoline_.block()) - (site + 5));
		const Bytes5 now{ c.opcode, static_cast<std::uint8_t>(displacement), static_cast<std::uint8_t>(displacement >> 8),
			static_cast<std::uint8_t>(displacement >> 16), static_cast<std::uint8_t>(displacement >> 24) };
		std::vector<Bytes5> expected{ now };
		if (c.three_steps) {
			expected = { { 0xEB, 0xFE, old[2], old[3], old[4] }, { 0xEB, 0xFE, now[2], now[3], now[4] }, now };
		}
		for (const auto& snapshot : StepRecorder::at_serialising_calls()) {
			std::printf("offset %zu: %s\n", c.offset, Hex(snapshot).c_str());
		}
		EXPECT_EQ(StepRecorder::at_serialising_calls(), expected);
		EXPECT_EQ(StepRecorder::after_stores_too(), expected);
	}

	INSTANTIATE_TEST_SUITE_P(Offsets, TrampolineStepTest,
		testing::Values(StepCase{ 2, 0xE8, false }, StepCase{ 63, 0xE8, false }, StepCase{ 3, 0xE9, false },
			StepCase{ 5, 0xE8, true }, StepCase{ 60, 0xE8, true }, StepCase{ 13, 0xE9, true }));
}
