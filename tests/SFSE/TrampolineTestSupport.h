#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/MessageTexts.h"

namespace trampoline_test
{
	inline constexpr std::uintptr_t kGranule = 0x10000;

	// The whole stop of a trampoline without room for a piece, as the fatal
	// report logs it after its source location: what failed, then what to do.
	inline std::string NoRoomStop()
	{
		return fmt::format("] Failed to handle allocation request\n{}", common::kReportWithLog);
	}

	template <class T = void>
	T* as_pointer(std::uintptr_t address)
	{
		return reinterpret_cast<T*>(address);
	}

	// Address space of our own, placed where asked (or anywhere for 0), given
	// back at the end.
	class VirtualRegion
	{
	public:
		VirtualRegion(std::uintptr_t address, std::size_t size, DWORD type = MEM_COMMIT | MEM_RESERVE,
			DWORD protection = PAGE_EXECUTE_READWRITE) :
			base_(::VirtualAlloc(as_pointer(address), size, type, protection))
		{}
		VirtualRegion(const VirtualRegion&) = delete;
		VirtualRegion& operator=(const VirtualRegion&) = delete;
		~VirtualRegion()
		{
			if (base_) {
				::VirtualFree(base_, 0, MEM_RELEASE);
			}
		}

		explicit operator bool() const { return base_ != nullptr; }
		std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(base_); }
		std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(base_); }

	private:
		void* base_;
	};

	// A block someone else reserved for us, given back at the end.
	struct ReleasedAtEnd
	{
		explicit ReleasedAtEnd(void* block) : block(block) {}
		ReleasedAtEnd(const ReleasedAtEnd&) = delete;
		ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;
		~ReleasedAtEnd()
		{
			if (block) {
				::VirtualFree(block, 0, MEM_RELEASE);
			}
		}

		void* block;
	};

	inline MEMORY_BASIC_INFORMATION Query(std::uintptr_t address)
	{
		MEMORY_BASIC_INFORMATION info{};
		::VirtualQuery(as_pointer(address), &info, sizeof(info));
		return info;
	}

	// The granule-aligned start of a free stretch of at least `size` bytes above
	// 4 GiB, or 0 when the address space has none.
	inline std::uintptr_t FindFreeSpan(std::size_t size)
	{
		std::uintptr_t cursor = 0x100000000;
		MEMORY_BASIC_INFORMATION info{};
		while (::VirtualQuery(as_pointer(cursor), &info, sizeof(info)) != 0) {
			const auto base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
			const auto end = base + info.RegionSize;
			const auto start = (base + kGranule - 1) / kGranule * kGranule;
			if (info.State == MEM_FREE && start < end && end - start >= size) {
				return start;
			}
			cursor = end;
		}
		return 0;
	}

	struct LogEntry
	{
		spdlog::level::level_enum level;
		std::string message;
	};

	// Collects what reaches the default logger, from debug level up, while it
	// lives; the previous default logger comes back afterwards.
	class CapturedLog
	{
	public:
		CapturedLog() : previous_(spdlog::default_logger())
		{
			auto logger = std::make_shared<spdlog::logger>("captured", sink_);
			logger->set_level(spdlog::level::debug);
			spdlog::set_default_logger(std::move(logger));
		}
		CapturedLog(const CapturedLog&) = delete;
		CapturedLog& operator=(const CapturedLog&) = delete;
		~CapturedLog() { spdlog::set_default_logger(previous_); }

		std::vector<LogEntry> entries() const { return sink_->entries(); }

		std::vector<std::string> messages() const
		{
			std::vector<std::string> result;
			for (const auto& entry : entries()) {
				result.push_back(entry.message);
			}
			return result;
		}

	private:
		class Sink : public spdlog::sinks::base_sink<std::mutex>
		{
		public:
			std::vector<LogEntry> entries()
			{
				std::lock_guard guard{ mutex_ };
				return entries_;
			}

		protected:
			void sink_it_(const spdlog::details::log_msg& message) override
			{
				entries_.push_back({ message.level, std::string(message.payload.data(), message.payload.size()) });
			}
			void flush_() override {}

		private:
			std::vector<LogEntry> entries_;
		};

		std::shared_ptr<spdlog::logger> previous_;
		std::shared_ptr<Sink> sink_{ std::make_shared<Sink>() };
	};
}
