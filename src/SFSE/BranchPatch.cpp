#include <algorithm>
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
			std::uintptr_t destination;
			std::uintptr_t stub;
			detail::BranchBytes bytes;
		};

		// Each branch's stub, found or where the trampoline will take it, and
		// its bytes: the first refusal they give, with nothing taken.
		std::optional<PatchOutcome> plan(const Trampoline& trampoline, std::span<const Branch> branches);
		// Takes the stubs planned, where planned, and writes them.
		void write_stubs(Trampoline& trampoline) const;

		std::vector<Site> sites;
		std::vector<std::uintptr_t> new_destinations;  // without a stub yet, in the order of their first branch
		std::vector<std::uintptr_t> new_stubs;         // where the trampoline will take theirs
		std::optional<detail::WritableSites> writable;
		std::optional<detail::StepBarrier> barrier;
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

		std::uint8_t OpcodeAt(std::uintptr_t site) noexcept
		{
			return *reinterpret_cast<const volatile std::uint8_t*>(site);
		}

		// The first refusal that needs no more than the branches themselves.
		std::optional<PatchOutcome> CheckPlaces(std::span<const Branch> branches, std::span<const std::uintptr_t> sites)
		{
			for (std::size_t index = 0; index < branches.size(); ++index) {
				const auto& range = branches[index].range;
				if (range && !detail::lies_within(*range, branches[index].site, kBranchSize)) {
					return PatchOutcome{ .status = PatchStatus::outside_range, .branch = index };
				}
			}
			if (const auto overlap = detail::find_overlap(sites)) {
				return PatchOutcome{ .status = PatchStatus::overlaps, .branch = overlap->later, .other = overlap->earlier };
			}
			return std::nullopt;
		}

		// The first refusal that reads the sites, which must be readable.
		std::optional<PatchOutcome> CheckOpcodes(std::span<const Branch> branches)
		{
			for (std::size_t index = 0; index < branches.size(); ++index) {
				const auto found = OpcodeAt(branches[index].site);
				if (branches[index].expected_opcode.value_or(found) != found) {
					return PatchOutcome{ .status = PatchStatus::unexpected_opcode, .branch = index, .found = found };
				}
			}
			for (std::size_t index = 0; index < branches.size(); ++index) {
				const auto& branch = branches[index];
				if (OpcodeAt(branch.site) != branch.opcode && detail::jump_to_itself_splits(branch.site)) {
					return PatchOutcome{ .status = PatchStatus::split_jump, .branch = index };
				}
			}
			return std::nullopt;
		}
	}

	std::optional<PatchOutcome> BranchPatch::Prepared::plan(const Trampoline& trampoline, std::span<const Branch> branches)
	{
		for (const auto& branch : branches) {
			if (!trampoline.stub_of(branch.destination) && std::ranges::find(new_destinations, branch.destination) == new_destinations.end()) {
				new_destinations.push_back(branch.destination);
			}
		}
		new_stubs = trampoline.next_pieces(new_destinations.size(), kStubSize);
		sites.reserve(branches.size());
		for (std::size_t index = 0; index < branches.size(); ++index) {
			const auto& branch = branches[index];
			auto stub = trampoline.stub_of(branch.destination);
			if (!stub) {
				const auto order = static_cast<std::size_t>(std::ranges::find(new_destinations, branch.destination) - new_destinations.begin());
				if (order >= new_stubs.size()) {
					return PatchOutcome{ .status = PatchStatus::no_stub_space, .branch = index };
				}
				stub = new_stubs[order];
			}
			const auto displacement = detail::branch_displacement(branch.site, *stub);
			if (!detail::displacement_in_range(displacement)) {
				return PatchOutcome{ .status = PatchStatus::out_of_range, .branch = index };
			}
			sites.push_back({ branch.site, branch.destination, *stub,
				detail::make_branch(branch.opcode, static_cast<std::int32_t>(displacement)) });
		}
		return std::nullopt;
	}

	void BranchPatch::Prepared::write_stubs(Trampoline& trampoline) const
	{
		trampoline.take_stubs(new_destinations, new_stubs);
		for (const auto& site : sites) {
			const auto bytes = detail::make_stub(site.destination);
			detail::write_new_code(site.stub, bytes.data(), bytes.size());
		}
	}

	BranchPatch::BranchPatch(Trampoline& trampoline, std::span<const Branch> branches) :
		prepared_(std::make_unique<Prepared>())
	{
		const auto sites = SiteAddresses(branches);
		if (const auto refusal = CheckPlaces(branches, sites)) {
			outcome_ = *refusal;
			return;
		}
		const auto& writable = prepared_->writable.emplace(sites);
		if (const auto& refusal = writable.refusal()) {
			outcome_ = { .status = PatchStatus::not_writable, .branch = refusal->index, .error = refusal->error };
			return;
		}
		if (const auto refusal = CheckOpcodes(branches)) {
			refuse(*refusal);
			return;
		}
		if (const auto refusal = prepared_->plan(trampoline, branches)) {
			refuse(*refusal);
			return;
		}
		if (const auto error = prepared_->barrier.emplace().error(); error != 0) {
			refuse({ .status = PatchStatus::no_step_barrier, .error = error });
			return;
		}
		prepared_->write_stubs(trampoline);
	}

	BranchPatch::~BranchPatch() = default;

	void BranchPatch::refuse(const PatchOutcome& outcome) noexcept
	{
		outcome_ = outcome;
		prepared_->writable.reset();
	}

	void BranchPatch::write() noexcept
	{
		if (outcome_.status != PatchStatus::prepared) {
			return;
		}
		for (const auto& site : prepared_->sites) {
			detail::replace_branch(site.address, site.bytes, *prepared_->barrier);
		}
	}
}
