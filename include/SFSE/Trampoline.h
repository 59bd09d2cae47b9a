#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SFSE
{
	// A 5-byte relative branch: the opcode, then a signed 32-bit displacement
	// counted from the byte after it.
	inline constexpr std::size_t kBranchSize = 5;
	inline constexpr std::uint8_t kCallOpcode = 0xE8;
	// jmp qword ptr [rip + 0] and the 8-byte destination behind it.
	inline constexpr std::size_t kStubSize = 14;

	class BranchPatch;

	// A block of executable memory near the game's code, handed out in pieces to
	// 14-byte stubs through which 5-byte calls reach functions anywhere.
	class Trampoline
	{
	public:
		using deleter_type = std::function<void(void* block, std::size_t capacity)>;

		explicit Trampoline(std::string_view name) : name_(name) {}
		Trampoline(const Trampoline&) = delete;
		Trampoline& operator=(const Trampoline&) = delete;
		~Trampoline() { free_block(); }

		// Reserves a block of `size` bytes of our own within 2 GiB of `address`
		// (by default the first byte after the game's executable code); fatal when
		// there is none.
		void create(std::size_t size, void* address = nullptr);
		// Takes over a block: fills it with 0xCC, forgets the old block and stubs.
		void adopt(void* block, std::size_t capacity, deleter_type deleter = {});
		void free_block() noexcept;

		// Writes a 5-byte call at `site` that leads to `destination`; returns the
		// target that the site's instruction had before. A site whose bytes lie in
		// two cache lines is written in three steps, each followed by a pause of
		// at least 1 ms spent spinning: called from a DllMain, that is up to 3 ms
		// per site under the loader lock, which every thread that starts or ends
		// in the process meanwhile waits for. Write sites after loading instead.
		std::uintptr_t write_5call(std::uintptr_t site, std::uintptr_t destination);
		// A patch of one branch (see BranchPatch). Fatal when the block has no
		// room for the stub, the stub is out of the site's reach, the site
		// cannot be made writable, or its opcode changes where its first two
		// bytes lie in two cache lines.
		void write_5branch(std::uintptr_t site, std::uintptr_t destination, std::uint8_t opcode);

		// Searches ±2 GiB around `address` for a free region; null when none.
		[[nodiscard]] static void* do_create(std::size_t size, std::uintptr_t address);
		[[nodiscard]] void* do_allocate(std::size_t size);
		void log_stats() const;

		// The plan of a patch and its take, so that both rest on one layout:
		// where the next `count` pieces of `size` bytes would lie, in the order
		// do_allocate hands them out; as many of them as the block has room for.
		[[nodiscard]] std::vector<std::uintptr_t> next_pieces(std::size_t count, std::size_t size) const;
		// The stub taken for `destination`, if one is.
		[[nodiscard]] std::optional<std::uintptr_t> stub_of(std::uintptr_t destination) const;
		// Takes a stub for each of `destinations` (none taken yet), in order, and
		// records it. Each must lie where `planned` (next_pieces) says, for the
		// branches prepared lead there: fatal when one lies elsewhere.
		void take_stubs(std::span<const std::uintptr_t> destinations, std::span<const std::uintptr_t> planned);

		[[nodiscard]] std::string_view name() const noexcept { return name_; }
		[[nodiscard]] std::byte* block() const noexcept { return block_; }
		[[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
		[[nodiscard]] std::size_t used_size() const noexcept { return used_size_; }
		// True when the block goes back through a deleter: one the trampoline
		// reserved itself rather than one lent by the host.
		[[nodiscard]] bool owns_block() const noexcept { return block_ != nullptr && static_cast<bool>(deleter_); }

	private:
		// Where a piece of `size` bytes lies, from the block start, once `ahead`
		// more bytes are handed out first; none when the block has no room.
		[[nodiscard]] std::optional<std::size_t> piece_offset(std::size_t ahead, std::size_t size) const noexcept;

		std::map<std::uintptr_t, std::byte*> five_byte_stubs_;
		std::map<std::uintptr_t, std::byte*> six_byte_stubs_;
		std::string name_;
		deleter_type deleter_;
		std::byte* block_{ nullptr };
		std::size_t capacity_{ 0 };
		std::size_t used_size_{ 0 };
	};

	// Where the 5-byte relative branch at `site` leads: site + 5 + its displacement.
	[[nodiscard]] std::uintptr_t read_branch_target(std::uintptr_t site) noexcept;

	// Addresses [start, start + size): the code a site must lie in.
	struct CodeRange
	{
		std::uintptr_t start;
		std::size_t size;
	};

	// One branch of a patch: a 5-byte branch with `opcode` at `site` that
	// leads, through a stub, to `destination`. A range asked for is checked
	// before anything is read at the site; the opcode expected, and whether
	// the opcode changes, are judged from the site as preparation finds it.
	struct Branch
	{
		std::uintptr_t site;
		std::uintptr_t destination;
		std::uint8_t opcode{ kCallOpcode };
		std::optional<std::uint8_t> expected_opcode{};  // the opcode the site must hold now
		std::optional<CodeRange> range{};               // where the site's 5 bytes must lie
	};

	enum class PatchStatus
	{
		prepared,           // write() will change every site
		outside_range,      // the site's 5 bytes do not lie in the branch's range
		overlaps,           // the site lies closer than 5 bytes to an earlier branch's (`other`)
		not_writable,       // VirtualProtect refused the site's page
		unexpected_opcode,  // the site holds `found`, not the expected opcode
		split_jump,         // the opcode changes and the site's first two bytes lie in two cache lines
		no_stub_space,      // the block has no room for the branch's stub
		out_of_range,       // the stub lies more than 2 GiB from the site
		no_step_barrier,    // the page that each step of a write needs could not be committed or flipped
	};

	struct PatchOutcome
	{
		PatchStatus status{ PatchStatus::prepared };
		std::size_t branch{ 0 };   // the branch refused, into the ones given
		std::uint32_t error{ 0 };  // the system's error code, for not_writable and no_step_barrier
		std::size_t other{ 0 };    // the earlier branch, for overlaps
		std::uint8_t found{ 0 };   // the site's opcode, for unexpected_opcode
	};

	// Branches written as one, all or nothing. The constructor prepares every
	// branch, in the order of PatchStatus: the checks asked for, the site's
	// pages made writable, room for its stub and its displacement checked;
	// and the means of making every processor see each step. At the first
	// refusal it stops: no site has changed, no stub has been taken and every
	// page has its own protection back. Only then are the stubs taken and
	// written. Once prepared, write() changes every site and cannot fail.
	// When the object ends, each page gets its own protection back.
	class BranchPatch
	{
	public:
		BranchPatch(Trampoline& trampoline, std::span<const Branch> branches);
		BranchPatch(const BranchPatch&) = delete;
		BranchPatch& operator=(const BranchPatch&) = delete;
		~BranchPatch();

		[[nodiscard]] const PatchOutcome& outcome() const noexcept { return outcome_; }
		// Nothing unless prepared; a site that threads are running changes so that
		// they run the old branch or the new one, never a mix. Writing again
		// writes the same bytes again.
		void write() noexcept;

	private:
		struct Prepared;

		// Ends the preparation: the pages made writable get their protection back.
		void refuse(const PatchOutcome& outcome) noexcept;

		std::unique_ptr<Prepared> prepared_;
		PatchOutcome outcome_;
	};

	// The process-wide trampoline, "Default Trampoline".
	[[nodiscard]] Trampoline& DefaultTrampoline();

	// Gives the default trampoline `size` bytes: from the host when it offers
	// them, else a block of its own near the game's code.
	void ReserveTrampoline(std::size_t size);
}
