#include "SFSE/WritableSites.h"

#include <algorithm>

#include <windows.h>

#include "SFSE/TrampolineMath.h"
#include "common/SystemMemory.h"

namespace SFSE::detail
{
	WritableSites::WritableSites(std::span<const std::uintptr_t> sites) : page_size_(common::PageSize())
	{
		changes_.reserve(2 * sites.size());
		for (std::size_t index = 0; index < sites.size(); ++index) {
			const auto first = align_down(sites[index], page_size_);
			const auto last = align_down(sites[index] + kBranchSize - 1, page_size_);
			for (auto page = first; page <= last; page += page_size_) {
				std::uint32_t error = 0;
				if (!changed(page) && !make_writable(page, error)) {
					refusal_ = Refusal{ index, error };
					restore();
					return;
				}
			}
		}
	}

	bool WritableSites::make_writable(std::uintptr_t page, std::uint32_t& error)
	{
		DWORD previous = 0;
		if (!::VirtualProtect(reinterpret_cast<void*>(page), page_size_, PAGE_EXECUTE_READWRITE, &previous)) {
			error = ::GetLastError();
			return false;
		}
		changes_.push_back({ page, previous });
		return true;
	}

	bool WritableSites::changed(std::uintptr_t page) const noexcept
	{
		return std::ranges::any_of(changes_, [page](const Change& change) { return change.page == page; });
	}

	void WritableSites::restore() noexcept
	{
		for (const auto& change : changes_) {
			DWORD ignored = 0;
			::VirtualProtect(reinterpret_cast<void*>(change.page), page_size_, change.previous, &ignored);
		}
		changes_.clear();
	}
}
