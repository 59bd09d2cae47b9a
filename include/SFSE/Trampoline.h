#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SFSE
{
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
		// target that the site's instruction had before.
		std::uintptr_t write_5call(std::uintptr_t site, std::uintptr_t destination);
		// The stub is complete before the site leads to it, and the site changes
		// in one step for threads running it (see detail::replace_branch). Fatal
		// when the site cannot be made writable.
		void write_5branch(std::uintptr_t site, std::uintptr_t destination, std::uint8_t opcode);

		// Searches ±2 GiB around `address` for a free region; null when none.
		[[nodiscard]] static void* do_create(std::size_t size, std::uintptr_t address);
		[[nodiscard]] void* do_allocate(std::size_t size);
		void log_stats() const;

		[[nodiscard]] std::string_view name() const noexcept { return name_; }
		[[nodiscard]] std::byte* block() const noexcept { return block_; }
		[[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
		[[nodiscard]] std::size_t used_size() const noexcept { return used_size_; }

	private:
		// The stub that leads to `destination`, taken from the block on first use.
		[[nodiscard]] std::byte* stub_for(std::uintptr_t destination);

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

	// The 5 bytes at each of the given sites made writable for the object's
	// life: all of them or, when one cannot be, none (those already changed are
	// put back at once). The destructor puts every protection back.
	class WritableSites
	{
	public:
		struct Refusal
		{
			std::size_t index;    // into the sites given
			std::uint32_t error;  // the system's error code
		};

		explicit WritableSites(std::span<const std::uintptr_t> sites);
		WritableSites(const WritableSites&) = delete;
		WritableSites& operator=(const WritableSites&) = delete;
		~WritableSites() { restore(); }

		[[nodiscard]] const std::optional<Refusal>& refusal() const noexcept { return refusal_; }

	private:
		struct Change
		{
			std::uintptr_t site;
			std::uint32_t previous;
		};

		void restore() noexcept;

		std::vector<Change> changes_;
		std::optional<Refusal> refusal_;
	};

	// The process-wide trampoline, "Default Trampoline".
	[[nodiscard]] Trampoline& DefaultTrampoline();

	// Gives the default trampoline `size` bytes: from the host when it offers
	// them, else a block of its own near the game's code.
	void ReserveTrampoline(std::size_t size);
}
