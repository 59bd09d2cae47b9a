// What other processors can see of a branch being written: the site's five
// bytes after every store to its first two bytes and at each measure that
// makes every processor see them, each measure caught at the system call
// that takes it and checked to take effect.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <psapi.h>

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

	// One step a write makes other processors see: the site's five bytes, and
	// the measures that followed while they stood.
	struct Step
	{
		Bytes5 bytes;
		std::string measures;

		friend bool operator==(const Step&, const Step&) = default;
	};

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

	void PrintTo(const Step& step, std::ostream* out)
	{
		*out << Hex(step.bytes) << " then: " << step.measures;
	}

	// True when the page is in the process's working set: its translation is
	// one the kernel must take back from the other processors.
	bool Present(const void* page)
	{
		PSAPI_WORKING_SET_EX_INFORMATION info{};
		info.VirtualAddress = const_cast<void*>(page);
		return ::K32QueryWorkingSetEx(::GetCurrentProcess(), &info, sizeof(info)) && info.VirtualAttributes.Valid;
	}

	// The first and the last reading of the performance counter since the
	// last measure, and the step that stood at the first.
	struct Pause
	{
		LONGLONG first{ 0 };
		LONGLONG last{ 0 };
		std::size_t step{ 0 };
	};

	// The site's steps while the recorder lives: a new one each time its bytes
	// have changed, found after each store to its first two bytes (caught by
	// data breakpoints) and at each measure. A measure is seen where it takes
	// effect: FlushProcessWriteBuffers called; a page present and read-only
	// once VirtualProtect returns ("read-only"), then writable again
	// ("raised"); and the performance counter read over at least 1 ms ("pause").
	// After each raise the page's contents are let go (MEM_RESET), which takes
	// it out of the working set as a trim would.
	class StepRecorder
	{
	public:
		// Refuses every change to `refused` protection (0: none).
		StepRecorder(std::uintptr_t site, DWORD refused) : handler_(::AddVectoredExceptionHandler(1, &StoreCaught))
		{
			site_ = site;
			refused_ = refused;
			steps_.clear();
			pause_ = {};
			LARGE_INTEGER frequency{};
			::QueryPerformanceFrequency(&frequency);
			millisecond_ = frequency.QuadPart / 1000;
			recording_ = true;
			WatchWrites(site, true);
		}
		StepRecorder(const StepRecorder&) = delete;
		StepRecorder& operator=(const StepRecorder&) = delete;
		~StepRecorder()
		{
			WatchWrites(site_, false);
			EndPause();
			recording_ = false;
			::RemoveVectoredExceptionHandler(handler_);
		}

		static const std::vector<Step>& steps() { return steps_; }

	private:
		static void Keep()
		{
			Bytes5 bytes{};
			std::memcpy(bytes.data(), as_pointer(site_), bytes.size());
			if (steps_.empty() || steps_.back().bytes != bytes) {
				steps_.push_back({ bytes, {} });
			}
		}

		static void NoteIn(Step& step, std::string_view measure)
		{
			step.measures += step.measures.empty() ? "" : " ";
			step.measures += measure;
		}

		static void Note(std::string_view measure)
		{
			Keep();
			NoteIn(steps_.back(), measure);
		}

		// A pause belongs to the step that stood when it began.
		static void EndPause()
		{
			if (pause_.first != 0 && pause_.last - pause_.first >= millisecond_) {
				NoteIn(steps_[pause_.step], "pause");
			}
			pause_ = {};
		}

		static BOOL WINAPI Protect(void* address, SIZE_T size, DWORD protection, DWORD* previous)
		{
			if (!recording_) {
				return system_protect_(address, size, protection, previous);
			}
			EndPause();
			if (protection == refused_) {
				Note("refused");
				::SetLastError(ERROR_ACCESS_DENIED);
				return FALSE;
			}
			const bool present = Present(address);
			const BOOL changed = system_protect_(address, size, protection, previous);
			const auto now = Query(reinterpret_cast<std::uintptr_t>(address)).Protect;
			if (protection == PAGE_READONLY) {
				Note(!present ? "lowered while not present" : now == PAGE_READONLY ? "read-only" : "not lowered");
			} else {
				Note(now == PAGE_READWRITE ? "raised" : "not raised");
				// As Windows may trim it from the working set at any time, which
				// Wine never does: not present until it is read again, so a
				// lowering that follows no read shows.
				if (changed) {
					::VirtualAlloc(address, 1, MEM_RESET, PAGE_READWRITE);
				}
			}
			return changed;
		}

		static void WINAPI Flush()
		{
			if (recording_) {
				EndPause();
				Note("flush");
			}
			system_flush_();
		}

		static BOOL WINAPI Counter(LARGE_INTEGER* count)
		{
			const BOOL read = system_counter_(count);
			if (recording_) {
				if (pause_.first == 0) {
					Keep();
					pause_ = { count->QuadPart, count->QuadPart, steps_.size() - 1 };
				}
				pause_.last = count->QuadPart;
			}
			return read;
		}

		static LONG CALLBACK StoreCaught(EXCEPTION_POINTERS* exception)
		{
			if (!recording_ || exception->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP) {
				return EXCEPTION_CONTINUE_SEARCH;
			}
			EndPause();
			Keep();
			exception->ContextRecord->Dr6 = 0;
			return EXCEPTION_CONTINUE_EXECUTION;
		}

		static inline std::uintptr_t site_{ 0 };
		static inline DWORD refused_{ 0 };
		static inline bool recording_{ false };
		static inline LONGLONG millisecond_{ 0 };
		static inline Pause pause_{};
		static inline std::vector<Step> steps_;
		static inline decltype(&::VirtualProtect) const system_protect_{ SystemFunction<decltype(::VirtualProtect)>("VirtualProtect") };
		static inline decltype(&::FlushProcessWriteBuffers) const system_flush_{
			SystemFunction<decltype(::FlushProcessWriteBuffers)>("FlushProcessWriteBuffers")
		};
		static inline decltype(&::QueryPerformanceCounter) const system_counter_{
			SystemFunction<decltype(::QueryPerformanceCounter)>("QueryPerformanceCounter")
		};

		void* handler_;
		fixtures::ImportPatch protect_{ ::GetModuleHandleW(nullptr), "kernel32.dll", "VirtualProtect",
			reinterpret_cast<const void*>(&Protect) };
		fixtures::ImportPatch flush_{ ::GetModuleHandleW(nullptr), "kernel32.dll", "FlushProcessWriteBuffers",
			reinterpret_cast<const void*>(&Flush) };
		fixtures::ImportPatch counter_{ ::GetModuleHandleW(nullptr), "kernel32.dll", "QueryPerformanceCounter",
			reinterpret_cast<const void*>(&Counter) };
	};

	// What follows each step: every measure; the pause only where the site's
	// five bytes lie in two cache lines and it takes three steps. A refused
	// lowering, or a refused raise that leaves the page read-only, leaves the
	// others in place.
	constexpr const char* kMeasures = "flush read-only raised";
	constexpr const char* kMeasuresAndPause = "flush read-only raised pause";
	constexpr const char* kLoweringRefused = "flush refused pause";
	constexpr const char* kRaiseRefused = "flush read-only refused pause";

	struct StepCase
	{
		std::size_t offset;  // of the site within 64 bytes
		std::uint8_t opcode;
		bool three_steps;
		const char* measures;
		DWORD refused{ 0 };  // the protection the system refuses to set
	};

	void PrintTo(const StepCase& c, std::ostream* out)
	{
		*out << "offset " << c.offset << ", opcode 0x" << std::hex << int{ c.opcode } << (c.refused != 0 ? ", a change refused" : "");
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
			const StepRecorder recorder{ site, c.refused };
			patch.write();
		}

		const auto displacement = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(trampoline_.block()) - (site + 5));
		const Bytes5 now{ c.opcode, static_cast<std::uint8_t>(displacement), static_cast<std::uint8_t>(displacement >> 8),
			static_cast<std::uint8_t>(displacement >> 16), static_cast<std::uint8_t>(displacement >> 24) };
		std::vector<Step> expected{ { now, c.measures } };
		if (c.three_steps) {
			expected = { { { 0xEB, 0xFE, old[2], old[3], old[4] }, c.measures }, { { 0xEB, 0xFE, now[2], now[3], now[4] }, c.measures },
				{ now, c.measures } };
		}
		for (const auto& step : StepRecorder::steps()) {
			std::printf("offset %zu: %s then: %s\n", c.offset, Hex(step.bytes).c_str(), step.measures.c_str());
		}
		EXPECT_EQ(StepRecorder::steps(), expected);
	}

	INSTANTIATE_TEST_SUITE_P(Offsets, TrampolineStepTest,
		testing::Values(StepCase{ 2, 0xE8, false, kMeasures }, StepCase{ 63, 0xE8, false, kMeasures },
			StepCase{ 3, 0xE9, false, kMeasures }, StepCase{ 5, 0xE8, true, kMeasures },
			StepCase{ 13, 0xE9, true, kMeasures }, StepCase{ 60, 0xE8, true, kMeasuresAndPause },
			StepCase{ 62, 0xE9, true, kMeasuresAndPause }, StepCase{ 61, 0xE8, true, kLoweringRefused, PAGE_READONLY },
			StepCase{ 60, 0xE9, true, kRaiseRefused, PAGE_READWRITE }));
}
