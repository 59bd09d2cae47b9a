#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace SFSE::detail
{
	// The pages that hold the 5 bytes at each of the given sites, made writable
	// for the object's life: all of them or, when one cannot be, none (those
	// already changed are put back at once). A site may cross into a second
	// page, and several sites may share one: each page is changed once, and gets
	// its own protection back when the object ends.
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
			std::uintptr_t page;
			std::uint32_t previous;
		};

		// False, with the system's error code, when the page stays as it was.
		[[nodiscard]] bool make_writable(std::uintptr_t page, std::uint32_t& error);
		[[nodiscard]] bool changed(std::uintptr_t page) const noexcept;
		void restore() noexcept;

		std::uintptr_t page_size_;
		std::vector<Change> changes_;
		std::optional<Refusal> refusal_;
	};
}
