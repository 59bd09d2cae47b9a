#include "SFSE/Trampoline.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <windows.h>

#include <fmt/format.h>

#include "REL/Module.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "SFSE/TrampolineMath.h"
#include "common/MessageTexts.h"
#include "common/ReportFatalError.h"
#include "common/SystemMemory.h"

namespace SFSE
{
	namespace
	{
		constexpr std::string_view kNoRoomInBlock = "Failed to handle allocation request";

		struct Region
		{
			std::uintptr_t base;
			std::uintptr_t end;
			bool free;
		};

		std::optional<Region> QueryRegion(std::uintptr_t address)
		{
			MEMORY_BASIC_INFORMATION info{};
			if (::VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof(info)) == 0) {
				log::error("VirtualQuery failed with code: 0x{:08X}", ::GetLastError());
				return std::nullopt;
			}
			const auto base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
			return Region{ base, base + info.RegionSize, info.State == MEM_FREE };
		}

		void* CommitBlock(std::uintptr_t start, std::size_t size)
		{
			void* block = ::VirtualAlloc(reinterpret_cast<void*>(start), size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
			if (!block) {
				log::warn("VirtualAlloc failed with code: 0x{:08X}", ::GetLastError());
			}
			return block;
		}

		void* TryFreeRegion(const Region& region, std::size_t size, std::uintptr_t granularity)
		{
			if (!region.free) {
				return nullptr;
			}
			const auto start = detail::block_start_in_free_region(region.base, region.end, size, granularity);
			return start ? CommitBlock(*start, size) : nullptr;
		}

		void ReleaseBlock(void* block, std::size_t)
		{
			::VirtualFree(block, 0, MEM_RELEASE);
		}

		// The first byte after the game's executable code.
		std::uintptr_t GameCodeEnd()
		{
			const auto& text = REL::Module::game().section(REL::SectionSlot::text_exec);
			return text.address + text.size;
		}

		void* HostTrampolineBlock(std::size_t size)
		{
			const auto* host = GetTrampolineInterface();
			if (!host || !host->allocateTrampolineMemory) {
				return nullptr;
			}
			return host->allocateTrampolineMemory(GetPluginHandle(), size);
		}
	}

	void Trampoline::create(std::size_t size, void* address)
	{
		const auto nearby = address ? reinterpret_cast<std::uintptr_t>(address) : GameCodeEnd();
		void* block = do_create(size, nearby);
		if (!block) {
			ReportFatalError("failed to create trampoline\n"
							 "No memory close to the game's code could be set aside for the plug-in's jumps. Close other "
							 "programs and start the game again; if this box comes back, report it on the plug-in's page, "
							 "with your log.");
		}
		adopt(block, size, ReleaseBlock);
	}

	void Trampoline::adopt(void* block, std::size_t capacity, deleter_type deleter)
	{
		if (block) {
			std::memset(block, detail::kBreakpointByte, capacity);
		}
		free_block();
		deleter_ = std::move(deleter);
		block_ = static_cast<std::byte*>(block);
		capacity_ = block ? capacity : 0;
		used_size_ = 0;
		log_stats();
	}

	void Trampoline::free_block() noexcept
	{
		if (block_ && deleter_) {
			deleter_(block_, capacity_);
		}
		five_byte_stubs_.clear();
		six_byte_stubs_.clear();
		block_ = nullptr;
		capacity_ = 0;
		used_size_ = 0;
	}

	std::uintptr_t read_branch_target(std::uintptr_t site) noexcept
	{
		std::int32_t displacement = 0;
		std::memcpy(&displacement, reinterpret_cast<const void*>(site + 1), sizeof(displacement));
		return detail::branch_target(site, displacement);
	}

	std::uintptr_t Trampoline::write_5call(std::uintptr_t site, std::uintptr_t destination)
	{
		const auto previous = read_branch_target(site);
		write_5branch(site, destination, kCallOpcode);
		return previous;
	}

	void Trampoline::write_5branch(std::uintptr_t site, std::uintptr_t destination, std::uint8_t opcode)
	{
		const Branch branch{ site, destination, opcode };
		BranchPatch patch{ *this, std::span(&branch, 1) };
		switch (const auto& outcome = patch.outcome(); outcome.status) {
		case PatchStatus::prepared:
			patch.write();
			return;
		case PatchStatus::no_stub_space:
			ReportFatalError(fmt::format("{}\n{}", kNoRoomInBlock, common::kReportWithLog));
		case PatchStatus::out_of_range:
			ReportFatalError(fmt::format("displacement is out of range\n{}", common::kReportWithLog));
		case PatchStatus::not_writable:
			ReportFatalError(fmt::format(
				"The code at 0x{:X} cannot be made writable: VirtualProtect failed with code 0x{:08X}\n{}", site, outcome.error,
				common::kReportWithLog));
		case PatchStatus::split_jump:
			ReportFatalError(fmt::format(
				"The branch at 0x{:X} cannot change its opcode there: its first two bytes lie in two cache lines\n{}", site,
				common::kReportWithLog));
		case PatchStatus::no_step_barrier:
			ReportFatalError(fmt::format(
				"The code at 0x{:X} cannot be changed safely: VirtualAlloc or VirtualProtect failed with code 0x{:08X}\n{}", site,
				outcome.error, common::kReportWithLog));
		case PatchStatus::outside_range:
		case PatchStatus::overlaps:
		case PatchStatus::unexpected_opcode:
			break;  // checks this branch does not ask for
		}
	}

	std::optional<std::size_t> Trampoline::piece_offset(std::size_t ahead, std::size_t size) const noexcept
	{
		const auto room = capacity_ - used_size_;
		if (ahead > room || room - ahead < size) {
			return std::nullopt;
		}
		return used_size_ + ahead;
	}

	std::vector<std::uintptr_t> Trampoline::next_pieces(std::size_t count, std::size_t size) const
	{
		std::vector<std::uintptr_t> pieces;
		for (std::size_t ahead = 0; pieces.size() < count; ahead += size) {
			const auto offset = piece_offset(ahead, size);
			if (!offset) {
				break;
			}
			pieces.push_back(reinterpret_cast<std::uintptr_t>(block_ + *offset));
		}
		return pieces;
	}

	std::optional<std::uintptr_t> Trampoline::stub_of(std::uintptr_t destination) const
	{
		if (const auto known = five_byte_stubs_.find(destination); known != five_byte_stubs_.end()) {
			return reinterpret_cast<std::uintptr_t>(known->second);
		}
		return std::nullopt;
	}

	void Trampoline::take_stubs(std::span<const std::uintptr_t> destinations, std::span<const std::uintptr_t> planned)
	{
		for (std::size_t i = 0; i < destinations.size(); ++i) {
			auto* stub = static_cast<std::byte*>(do_allocate(kStubSize));
			const auto taken = reinterpret_cast<std::uintptr_t>(stub);
			if (i >= planned.size() || taken != planned[i]) {
				ReportFatalError(fmt::format("The trampoline's stub for 0x{:X} lies at 0x{:X}, not where its branches were prepared "
											 "to reach it\n{}",
					destinations[i], taken, common::kReportWithLog));
			}
			five_byte_stubs_.emplace(destinations[i], stub);
		}
	}

	void* Trampoline::do_create(std::size_t size, std::uintptr_t address)
	{
		if (size == 0) {
			return nullptr;
		}
		const auto granularity = common::AllocationGranularity();
		const auto window = detail::search_window(address, granularity);
		for (auto cursor = window.low;;) {
			const auto region = QueryRegion(cursor);
			if (!region) {
				return nullptr;
			}
			if (void* block = TryFreeRegion(*region, size, granularity)) {
				return block;
			}
			// A region that ends at the top of the address space wraps to 0.
			if (region->end <= cursor || region->end >= window.high) {
				return nullptr;
			}
			cursor = region->end;
		}
	}

	void* Trampoline::do_allocate(std::size_t size)
	{
		const auto offset = piece_offset(0, size);
		if (!offset) {
			ReportFatalError(fmt::format("{}\n{}", kNoRoomInBlock, common::kReportWithLog));
		}
		std::byte* piece = block_ + *offset;
		used_size_ = *offset + size;
		log_stats();
		return piece;
	}

	void Trampoline::log_stats() const
	{
		log::debug("{} => {}B / {}B ({:05.2f}%)", name_, used_size_, capacity_, detail::used_share(used_size_, capacity_));
	}

	Trampoline& DefaultTrampoline()
	{
		static Trampoline trampoline{ "Default Trampoline" };
		return trampoline;
	}

	void ReserveTrampoline(std::size_t size)
	{
		auto& trampoline = DefaultTrampoline();
		if (void* block = HostTrampolineBlock(size)) {
			trampoline.adopt(block, size);
		} else {
			trampoline.create(size);
		}
	}
}
