// Arbitrary bytes as an address library file: each input either decodes to a
// table sorted by id, entry for entry what a plain reading of the format gives,
// or ends in one of the decoder's failures.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "REL/Database.h"

namespace
{
	using REL::database::entry_t;
	using REL::database::status;

	// Aborts rather than asserts, so the check also works in builds with NDEBUG, and the fuzzer
	// records the input as a crash.
	void check(bool condition)
	{
		if (!condition) {
			std::abort();
		}
	}

	// The format read literally: one field at a time, a division for each scaled entry.
	class plain_reader
	{
	public:
		// `at` must not exceed `size`, or the subtraction in read() would wrap.
		plain_reader(const std::uint8_t* data, std::size_t size, std::size_t at) :
			data_(data), size_(size), at_(at)
		{}

		bool read(std::size_t width, std::uint64_t& value)
		{
			// Compares with what is left instead of adding to the position, which cannot overflow.
			// On failure neither the position nor `value` changes.
			if (size_ - at_ < width) {
				return false;
			}
			value = 0;
			for (std::size_t i = 0; i < width; ++i) {
				// Little-endian: the bytes 20 03 give 0x320, or 800. A width of 0 reads nothing
				// and gives 0.
				value |= std::uint64_t{ data_[at_ + i] } << (8 * i);
			}
			at_ += width;
			return true;
		}

	private:
		const std::uint8_t* data_;
		std::size_t size_;
		std::size_t at_;
	};

	// `code` must be below 8, as it indexes the widths. Codes 0, 6 and 7 replace the value, the
	// others change the previous one, wrapping at 64 bits: code 3 with operand 5 turns 800 into
	// 795. `previous` is a copy, so the caller may pass the same variable for both.
	bool plain_code(plain_reader& reader, unsigned code, std::uint64_t previous, std::uint64_t& value)
	{
		static constexpr std::size_t widths[8]{ 8, 0, 1, 1, 2, 2, 2, 4 };
		std::uint64_t operand = 0;
		if (!reader.read(widths[code], operand)) {
			return false;
		}
		switch (code) {
		case 1: value = previous + 1; break;
		case 2: case 4: value = previous + operand; break;
		case 3: case 5: value = previous - operand; break;
		default: value = operand; break;
		}
		return true;
	}

	// The order of the checks matters, because the caller compares the exact failure with the
	// decoder's. The low four bits of the type byte code the id, the next three the offset, and
	// the top bit marks a scaled offset.
	status plain_decode(plain_reader reader, std::uint32_t pointer_size, std::vector<entry_t>& table)
	{
		std::uint64_t id = 0;
		std::uint64_t offset = 0;
		for (auto& slot : table) {
			std::uint64_t type = 0;
			if (!reader.read(1, type)) {
				return status::stream_failure;
			}
			if ((type & 0x0F) >= 8) {
				return status::unhandled_type;
			}
			if (!plain_code(reader, type & 0x0F, id, id)) {
				return status::stream_failure;
			}
			const bool scaled = (type & 0x80) != 0;
			if (scaled && pointer_size == 0) {
				return status::zero_pointer_size;
			}
			// The division drops any remainder: with pointer size 8 and offset 803, type 0x91
			// gives 803 / 8 = 100, plus 1, times 8, so 808.
			if (!plain_code(reader, (type >> 4) & 0x07, scaled ? offset / pointer_size : offset, offset)) {
				return status::stream_failure;
			}
			if (scaled) {
				offset *= pointer_size;
			}
			slot = { id, offset };
		}
		return status::ok;
	}

	// memcpy because the position may be unaligned; four readable bytes are required.
	std::uint32_t le32(const std::uint8_t* at)
	{
		std::uint32_t value = 0;
		std::memcpy(&value, at, sizeof(value));
		return value;
	}

	// Orders entries with equal ids as well, so two tables with the same entries sort to the same
	// sequence.
	bool by_id_then_offset(const entry_t& a, const entry_t& b)
	{
		return a.id != b.id ? a.id < b.id : a.offset < b.offset;
	}

	// Sorted with the decoder's `shape` of the table when given, else with the one the sort finds.
	void check_sorted_and_searchable(
		std::vector<entry_t> table, std::vector<entry_t> plain, std::size_t room, const REL::database::table_shape* shape)
	{
		if (shape != nullptr) {
			REL::database::sort_by_id(table, *shape, room);
		} else {
			REL::database::sort_by_id(table, room);
		}
		check(std::is_sorted(table.begin(), table.end(), [](const entry_t& a, const entry_t& b) { return a.id < b.id; }));
		// At most 16 probes however large the table: 100 entries give a step of 7 and 15 probes.
		for (std::size_t i = 0; i < table.size(); i += 1 + table.size() / 16) {
			const auto* found = REL::database::find(table, table[i].id);
			// For a repeated id, find() must return the first of its entries.
			check(found != nullptr && found->id == table[i].id && (found == table.data() || found[-1].id != table[i].id));
			// The next id may be absent, so null is accepted, but never an entry with another id.
			const auto* after = REL::database::find(table, table[i].id + 1);
			check(after == nullptr || after->id == table[i].id + 1);
		}
		// Comes after the searches, which need the order that sort_by_id() left. Entries with
		// equal ids may come out either way round, so both tables are ordered by offset too before
		// comparing.
		std::sort(table.begin(), table.end(), by_id_then_offset);
		std::sort(plain.begin(), plain.end(), by_id_then_offset);
		check(table == plain);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	REL::database::istream_t stream(std::string_view(reinterpret_cast<const char*>(data), size));
	REL::database::header_t header;
	status outcome = header.read(stream);
	check(outcome == status::ok || outcome == status::unsupported_format || outcome == status::stream_failure);
	if (outcome != status::ok) {
		return 0;
	}
	// The entries follow 32 fixed bytes and a part whose length stands at byte 20, with the entry
	// count just before them: a length of 40 puts the count at 68 and the entries at 72.
	const std::size_t packed_at = 32 + std::size_t{ le32(data + 20) };
	check(packed_at <= size && header.entry_count() == le32(data + packed_at - 4));

	// The count comes from the input and may be huge, so it is held against the input's size
	// before anything is allocated.
	std::vector<entry_t> plain(header.entry_count() <= size ? header.entry_count() : 0);
	const bool fits = REL::database::check_entry_count(header, stream.remaining()) == status::ok;
	// Each entry takes at least its type byte, so more entries than remaining bytes can never fit.
	check(fits == (header.entry_count() <= size - packed_at));
	if (!fits) {
		return 0;
	}
	const status plain_outcome = plain_decode(plain_reader(data, size, packed_at), header.pointer_size(), plain);

	std::vector<entry_t> table(header.entry_count());
	const auto packed = REL::database::read_packed(stream, header);
	REL::database::table_shape shape;
	outcome = REL::database::decode(packed, header.pointer_size(), table, nullptr, &shape);
	// Failures must agree in kind too, not only in being failures.
	check(outcome == plain_outcome);
	if (outcome == status::ok) {
		check(table == plain);
		check(shape == REL::database::shape_of(plain));
		// A small room sends tables with a few entries out of place to the full sort as well.
		check_sorted_and_searchable(table, plain, REL::database::kSetAsideEntries, &shape);
		// A room of 0 to 15 taken from the input; the header was read, so a last byte exists. Both
		// tables are moved because this is their last use.
		check_sorted_and_searchable(std::move(table), std::move(plain), data[size - 1] % 16, nullptr);
	}
	return 0;
}
