#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "REL/DatabaseFormat.h"

// The platform-neutral part of the address library: reading, decoding, sorting
// and searching. No system calls beyond the standard streams.
namespace REL::database
{
	// A type byte and two 64-bit operands.
	inline constexpr std::size_t kMaxPackedEntrySize = 17;

	// Every packed entry takes at least its type byte, so a count larger than
	// the bytes left cannot be right; it is rejected as the stream failure that
	// decoding it would end in, before any memory is set aside for it.
	[[nodiscard]] status check_entry_count(const header_t& header, std::uint64_t remaining) noexcept;

	// The bytes that the header's packed entries can occupy: up to
	// kMaxPackedEntrySize per entry, and no more than the input holds.
	[[nodiscard]] std::vector<std::byte> read_packed(istream_t& stream, const header_t& header);

	// What the sort needs to know of a table, gathered as its entries are
	// written, so that the sort need not read the table for it.
	struct table_shape
	{
		std::size_t size{ 0 };
		std::size_t ascending{ 0 };  // the entries from the first on that ascend by id
		std::size_t descents{ 0 };   // the entries whose id is below the one before
		std::uint64_t least_id{ ~std::uint64_t{ 0 } };
		std::uint64_t greatest_id{ 0 };
		std::uint64_t greatest_offset{ 0 };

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

		friend constexpr bool operator==(const table_shape&, const table_shape&) noexcept = default;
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

	// Sorts by id, ascending; equal ids end in any order. The cost grows with
	// the number of entries out of place: up to `room` of them are taken out,
	// sorted and merged back. A table with more (or with more than twice
	// `room` descents, which cannot have fewer) is radix sorted in its own
	// memory: as 8-byte keys when every offset and every id less the least id
	// fit 32 bits, else as the entries themselves; a room of 0 sorts every
	// table so. `shape` must be the table's.
	// Allocates at most `room` entries and 256 KiB, and throws std::bad_alloc when it cannot. (SortById.cpp)
	inline constexpr std::size_t kSetAsideEntries = 32 * 1024;
	void sort_by_id(std::span<entry_t> table, const table_shape& shape, std::size_t room = kSetAsideEntries);
	void sort_by_id(std::span<entry_t> table, std::size_t room = kSetAsideEntries);

	// The first entry whose id equals `id`, or null.
	[[nodiscard]] const entry_t* find(std::span<const entry_t> table, std::uint64_t id) noexcept;
}
