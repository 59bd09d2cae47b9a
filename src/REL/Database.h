#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "REL/DatabaseFormat.h"

// The platform-neutral part of the address library: reading, decoding, sorting
// and searching. No system calls beyond the standard streams.
namespace REL::database
{
	// A type byte and the widest operands of both codes. (Database.cpp, from the codes)
	extern const std::size_t kMaxPackedEntrySize;

	// Every packed entry takes at least its type byte, so a count larger than
	// the bytes left cannot be right; it is rejected as the stream failure that
	// decoding it would end in, before any memory is set aside for it.
	[[nodiscard]] status check_entry_count(const header_t& header, std::uint64_t remaining) noexcept;

	// The bytes that the header's packed entries can occupy: up to
	// kMaxPackedEntrySize per entry, and no more than the input holds.
	[[nodiscard]] std::vector<std::byte> read_packed(istream_t& stream, const header_t& header);

	// What the sort needs to know of a table, gathered as its entries are
	// written, so that the sort need not read the table for it.
	//
	// The table is cut into at most kStretches stretches of a power of two
	// entries each, and each stretch holding a descent (an entry whose id is
	// below the one before it) is marked: a stretch left unmarked ascends,
	// and need not be read to know it. Entries added since the last stretch
	// ended count as one stretch, marked when any of them descends.
	struct table_shape
	{
		static constexpr std::size_t kStretches = 4096;

		// For a table of fewer than 2^32 entries (the file counts them in 32 bits).
		constexpr table_shape() noexcept = default;
		// For a table of at most `entries` entries, in stretches that fit it.
		explicit constexpr table_shape(std::size_t entries) noexcept :
			stretch_shift(stretch_shift_for(entries))
		{}

		std::size_t size{ 0 };
		std::size_t ascending{ 0 };  // the entries from the first on that ascend by id
		std::size_t descents{ 0 };   // the entries whose id is below the one before
		std::uint64_t least_id{ ~std::uint64_t{ 0 } };
		std::uint64_t greatest_id{ 0 };
		std::uint64_t greatest_offset{ 0 };
		unsigned stretch_shift{ 20 };             // 2^32 entries in kStretches stretches
		std::size_t ended{ 0 };                   // the entries in stretches ended
		std::size_t descents_ended{ 0 };          // the descents among them
		std::array<std::uint64_t, kStretches / 64> descended{};  // a bit for each stretch ended

		// `entry` follows the last one added, whose id was `previous_id`.
		constexpr void add(const entry_t& entry, std::uint64_t previous_id) noexcept
		{
			ascending += ascending == size && previous_id <= entry.id ? 1 : 0;
			descents += entry.id < previous_id ? 1 : 0;
			++size;
			least_id = entry.id < least_id ? entry.id : least_id;
			greatest_id = entry.id > greatest_id ? entry.id : greatest_id;
			greatest_offset = entry.offset > greatest_offset ? entry.offset : greatest_offset;
		}

		[[nodiscard]] constexpr std::size_t stretch_entries() const noexcept { return std::size_t{ 1 } << stretch_shift; }

		// Calls `add_entry(i)`, which adds entry i, for each i below `count`, a
		// stretch at a time, so that each stretch is marked once, not at every
		// entry. Stops at the first call that returns false, and returns false then.
		template <class AddEntry>
		constexpr bool add_by_stretch(std::size_t count, AddEntry add_entry)
		{
			for (std::size_t begin = 0; begin < count; begin += stretch_entries()) {
				const std::size_t end = std::min(begin + stretch_entries(), count);
				for (std::size_t i = begin; i < end; ++i) {
					if (!add_entry(i)) {
						return false;
					}
				}
				end_stretch();
			}
			return true;
		}

		// Ends the stretch of the entries added since the last one ended,
		// after stretch_entries() of them or the table's last.
		constexpr void end_stretch() noexcept
		{
			if (descents != descents_ended) {
				for (std::size_t stretch = ended >> stretch_shift; stretch <= (size - 1) >> stretch_shift; ++stretch) {
					descended[stretch / 64] |= std::uint64_t{ 1 } << (stretch % 64);
				}
			}
			ended = size;
			descents_ended = descents;
		}

		// The first entry from `entry` on in a stretch that holds a descent, or
		// `end` when there is none before it.
		[[nodiscard]] constexpr std::size_t next_descended(std::size_t entry, std::size_t end) const noexcept
		{
			const std::size_t stretches_ended = ended == 0 ? 0 : ((ended - 1) >> stretch_shift) + 1;
			std::size_t stretch = entry >> stretch_shift;
			while (stretch < stretches_ended && !has_descent(stretch)) {
				const std::uint64_t later = descended[stretch / 64] >> (stretch % 64);
				const std::size_t next = later != 0 ? stretch + static_cast<std::size_t>(std::countr_zero(later)) : (stretch / 64 + 1) * 64;
				stretch = std::min(next, stretches_ended);
			}
			if (stretch < stretches_ended) {
				return std::min(std::max(stretch << stretch_shift, entry), end);
			}
			return descents != descents_ended ? std::min(std::max(ended, entry), end) : end;
		}

		// The first entry after the stretch of `entry`.
		[[nodiscard]] constexpr std::size_t stretch_end(std::size_t entry) const noexcept
		{
			return ((entry >> stretch_shift) + 1) << stretch_shift;
		}

		friend constexpr bool operator==(const table_shape&, const table_shape&) noexcept = default;

	private:
		[[nodiscard]] constexpr bool has_descent(std::size_t stretch) const noexcept
		{
			return (descended[stretch / 64] >> (stretch % 64) & 1) != 0;
		}

		static constexpr unsigned stretch_shift_for(std::size_t entries) noexcept
		{
			unsigned shift = 0;
			while (entries > (kStretches << shift)) {
				++shift;
			}
			return shift;
		}
	};

	[[nodiscard]] table_shape shape_of(std::span<const entry_t> table) noexcept;

	// Decodes table.size() packed entries from `packed`, in order. Ends at the
	// first entry that cannot be decoded: status::stream_failure when `packed`
	// ends inside it, status::unhandled_type for an ID code of 8 or more,
	// status::zero_pointer_size for a scaled entry when `pointer_size` is 0.
	// There, `stop` (when given) tells which entry it was. `shape` (when given)
	// is that of the decoded table.
	[[nodiscard]] status decode(std::span<const std::byte> packed, std::uint32_t pointer_size, std::span<entry_t> table,
		decode_stop* stop = nullptr, table_shape* shape = nullptr) noexcept;

	// What a sort did, counted as it went. The work depends on the table
	// alone, so that each shape of table can be held to what it should cost;
	// the time it takes is the benchmark's.
	struct sort_cost
	{
		std::size_t read{ 0 };         // entries whose ids the pass and the merge compare
		std::size_t moved{ 0 };        // entries the pass, the merge and insertion sorts write in another place
		std::size_t passed{ 0 };       // entries or keys carried by the full sort's passes: the table's size for each pass over it
		std::size_t distributed{ 0 };  // entries the 16-byte sort moves into their buckets in place, by swaps
	};

	// Sorts by id, ascending; equal ids end in any order. The cost grows with
	// the number of entries out of place: up to `room` of them are taken out,
	// sorted and merged back. A table with more (or with more than twice
	// `room` descents, which cannot have fewer) is radix sorted in its own
	// memory: as 8-byte keys when every offset and every id less the least id
	// fit 32 bits, else as the entries themselves; a room of 0 sorts every
	// table so. `shape` must be the table's. `cost` (when given) receives what it did.
	// Allocates at most `room` entries and a count table of kSortCountTableBytes,
	// and throws std::bad_alloc when it cannot. (SortById.cpp)
	inline constexpr std::size_t kSetAsideEntries = 32 * 1024;
	inline constexpr std::size_t kSortCountTableBytes = 256 * 1024;
	void sort_by_id(std::span<entry_t> table, const table_shape& shape, std::size_t room = kSetAsideEntries,
		sort_cost* cost = nullptr);
	void sort_by_id(std::span<entry_t> table, std::size_t room = kSetAsideEntries, sort_cost* cost = nullptr);

	// The first entry whose id equals `id`, or null.
	[[nodiscard]] const entry_t* find(std::span<const entry_t> table, std::uint64_t id) noexcept;
}
