#include <optional>
#include <vector>

#include "SFSE/Trampoline.h"
#include "SFSE/TrampolineCode.h"
#include "SFSE/TrampolineMath.h"
#include "SFSE/WritableSites.h"

namespace SFSE
{
	struct BranchPatch::Prepared
	{
		struct Site
		{
			std::uintptr_t address;
			detail::BranchBytes bytes;
		};

		std::vector<Site> sites;
		std::optional<detail::WritableSites> writable;
	};

	namespace
	{
		std::vector<std::uintptr_t> SiteAddresses(std::span<const Branch> branches)
		{
			std::vector<std::uintptr_t> addresses;
			addresses.reserve(branches.size());
			for (const auto& branch : branches) {
				addresses.push_back(branch.site);
			}
			return addresses;
		}
	}

	BranchPatch::BranchPatch(Trampoline& trampoline, std::span<const Branch> branches) :
		prepared_(std::make_unique<Prepared>())
	{
		prepared_->sites.reserve(branches.size());
		for (std::size_t index = 0; index < branches.size(); ++index) {
			const auto& branch = branches[index];
			if (!trampoline.has_stub_for(branch.destination)) {
				outcome_ = { PatchStatus::no_stub_space, index };
				return;
			}
			const auto stub = reinterpret_cast<std::uintptr_t>(trampoline.stub_for(branch.destination));
			const auto displacement = detail::branch_displacement(branch.site, stub);
			if (!detail::displacement_in_range(displacement)) {
				outcome_ = { PatchStatus::out_of_range, index };
				return;
			}
			const auto stubBytes = detail::make_stub(branch.destination);
			detail::write_new_code(stub, stubBytes.data(), stubBytes.size());
			prepared_->sites.push_back(
				{ branch.site, detail::make_branch(branch.opcode, static_cast<std::int32_t>(displacement)) });
		}
		const auto& writable = prepared_->writable.emplace(SiteAddresses(branches));
		if (const auto& refusal = writable.refusal()) {
			outcome_ = { PatchStatus::not_writable, refusal->index, refusal->error };
		}
	}

	BranchPatch::~BranchPatch() = default;

	void BranchPatch::write() noexcept
	{
		if (outcome_.status != PatchStatus::prepared) {
			return;
		}
		for (const auto& site : prepared_->sites) {
			detail::replace_branch(site.address, site.bytes);
		}
	}
}
