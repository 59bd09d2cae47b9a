#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "REL/Database.h"

// A decoded table is nearly always sorted but for a few entries out of place
// (single entries moved, short runs moved, short stretches written in reverse).
// Such a table costs one pass plus the sort of what is out of place; a table
// too disordered for that gets a radix sort in place. Neither needs a buffer of
// the table's size.
namespace REL::database
{
	namespace
	{
		constexpr bool id_less(const entry_t& left, const entry_t& right) noexcept
		{
			return left.id < right.id;
		}

		// One pass that keeps an ascending sequence at the front of the table,
		// closing up behind it, and sets the other entries aside.
		//
		// At a descent, either the new entry is out of place (moved back: the
		// entries after it climb above the last kept one again) or the kept entries
		// greater than it are (moved forward, or the start of a reversed stretch:
		// the entries after it stay below them). The pass takes out the fewer: it
		// counts the c kept entries greater than the new one and looks whether more
		// than c entries from here on stay below the last kept one.
		class out_of_place_pass
		{
		public:
			out_of_place_pass(std::span<entry_t> table, std::size_t capacity) noexcept :
				table_(table),
				capacity_(capacity)
			{}

			// False when more than the capacity would be set aside; the table then
			// holds every entry again, in some order.
			bool run()
			{
				for (std::size_t i = 0; i < table_.size(); ++i) {
					const entry_t entry = table_[i];
					if (kept_ > 0 && entry.id < table_[kept_ - 1].id && !make_room_for(i)) {
						if (!set_aside(entry) || bound_to_overflow(i)) {
							give_up();
							return false;
						}
						continue;
					}
					if (kept_ != i) {
						table_[kept_] = entry;
					}
					++kept_;
				}
				return true;
			}

			// The first kept() entries are sorted by id.
			[[nodiscard]] std::size_t kept() const noexcept { return kept_; }
			[[nodiscard]] std::vector<entry_t>& aside() noexcept { return aside_; }

		private:
			// Sets aside the kept entries greater than entry i when they are fewer
			// than the entries that would have to go instead; true if it did.
			bool make_room_for(std::size_t i)
			{
				const auto kept_end = table_.begin() + static_cast<std::ptrdiff_t>(kept_);
				const auto above = static_cast<std::size_t>(kept_end - std::upper_bound(table_.begin(), kept_end, table_[i], id_less));
				if (above > capacity_ - aside_.size() || !more_stay_below(i, above)) {
					return false;
				}
				for (std::size_t k = kept_ - above; k < kept_; ++k) {
					set_aside(table_[k]);
				}
				kept_ -= above;
				return true;
			}

			// Whether more than `count` entries from i on have ids below the last
			// kept one. A look that ends at an entry above it is remembered for
			// the next entries, so a run is looked through once.
			bool more_stay_below(std::size_t i, std::size_t count)
			{
				const std::uint64_t bound = table_[kept_ - 1].id;
				if (bound != run_bound_ || i >= run_end_) {
					std::size_t j = i;
					while (j < table_.size() && table_[j].id < bound && j - i <= count) {
						++j;
					}
					if (j - i > count) {
						return true;
					}
					run_bound_ = bound;
					run_end_ = j;
				}
				return run_end_ - i > count;
			}

			// Once a quarter of the room is taken, a pass that sets entries aside
			// faster than the room allows for the whole table gives up at once,
			// rather than when the room is full.
			[[nodiscard]] bool bound_to_overflow(std::size_t i) const noexcept
			{
				return aside_.size() > capacity_ / 4 && aside_.size() * table_.size() > capacity_ * (i + 1);
			}

			bool set_aside(const entry_t& entry)
			{
				if (aside_.size() == capacity_) {
					return false;
				}
				if (aside_.capacity() == 0) {
					aside_.reserve(capacity_);
				}
				aside_.push_back(entry);
				return true;
			}

			// Every entry not kept is set aside, so they fill the gap behind the
			// kept ones exactly.
			void give_up() noexcept
			{
				std::copy(aside_.begin(), aside_.end(), table_.begin() + static_cast<std::ptrdiff_t>(kept_));
			}

			std::span<entry_t> table_;
			std::size_t capacity_;
			std::size_t kept_{ 0 };
			std::vector<entry_t> aside_;
			// Entries from the remembered look on, up to run_end_, are below run_bound_.
			std::uint64_t run_bound_{ 0 };
			std::size_t run_end_{ 0 };
		};

		using entry_iterator = std::span<entry_t>::iterator;

		// The first entry of the sorted [begin, end) greater than `entry`, looked
		// for from `end` backwards in growing steps: it is usually close by.
		entry_iterator first_greater(entry_iterator begin, entry_iterator end, const entry_t& entry) noexcept
		{
			std::ptrdiff_t step = 1;
			while (end - begin > step && entry.id < (end - step)->id) {
				end -= step;
				step *= 2;
			}
			return std::upper_bound(end - std::min(step, end - begin), end, entry, id_less);
		}

		// Merges the sorted `aside` into the sorted first `kept` entries, from the
		// back: the kept entries greater than the last entry aside move up by the
		// number of entries aside, in one block, and so on down.
		void merge_back(std::span<entry_t> table, std::size_t kept, const std::vector<entry_t>& aside) noexcept
		{
			auto unplaced_end = table.begin() + static_cast<std::ptrdiff_t>(kept);
			for (auto left = static_cast<std::ptrdiff_t>(aside.size()); left > 0; --left) {
				const entry_t& entry = aside[static_cast<std::size_t>(left - 1)];
				const auto greater = first_greater(table.begin(), unplaced_end, entry);
				std::move_backward(greater, unplaced_end, unplaced_end + left);
				*(greater + left - 1) = entry;
				unplaced_end = greater;
			}
		}

		constexpr unsigned kDigitBits = 8;
		constexpr std::size_t kBuckets = std::size_t{ 1 } << kDigitBits;
		// Parts this small are sorted by insertion, not by further digits.
		constexpr std::size_t kInsertionSortEntries = 32;

		void insertion_sort(std::span<entry_t> table) noexcept
		{
			for (std::size_t i = 1; i < table.size(); ++i) {
				const entry_t entry = table[i];
				std::size_t j = i;
				for (; j > 0 && entry.id < table[j - 1].id; --j) {
					table[j] = table[j - 1];
				}
				table[j] = entry;
			}
		}

		constexpr std::size_t digit(const entry_t& entry, unsigned shift) noexcept
		{
			return static_cast<std::size_t>(entry.id >> shift) & (kBuckets - 1);
		}

		using bucket_ends = std::array<std::size_t, kBuckets>;

		// Moves every entry into the bucket of its digit, in cycles of swaps:
		// each entry is read and written about once. Returns the buckets' ends.
		bucket_ends distribute(std::span<entry_t> table, unsigned shift) noexcept
		{
			bucket_ends next{};
			for (const auto& entry : table) {
				++next[digit(entry, shift)];
			}
			bucket_ends ends{};
			std::size_t total = 0;
			for (std::size_t b = 0; b < kBuckets; ++b) {
				const std::size_t count = next[b];
				next[b] = total;
				total += count;
				ends[b] = total;
			}
			for (std::size_t b = 0; b < kBuckets; ++b) {
				while (next[b] < ends[b]) {
					entry_t entry = table[next[b]];
					for (std::size_t d = digit(entry, shift); d != b; d = digit(entry, shift)) {
						std::swap(entry, table[next[d]++]);
					}
					table[next[b]++] = entry;
				}
			}
			return ends;
		}

		// Sorts a part no longer than `buffer` on the id's bits below `bits`,
		// least significant digit first, passing the entries between the part and
		// the buffer. A digit that every entry shares takes no pass.
		void buffered_radix_sort(std::span<entry_t> part, unsigned bits, std::span<entry_t> buffer) noexcept
		{
			auto from = part;
			auto to = buffer.first(part.size());
			for (unsigned shift = 0; shift < bits; shift += kDigitBits) {
				bucket_ends next{};
				for (const auto& entry : from) {
					++next[digit(entry, shift)];
				}
				if (next[digit(from.front(), shift)] == from.size()) {
					continue;
				}
				std::size_t total = 0;
				for (auto& slot : next) {
					total += std::exchange(slot, total);
				}
				for (const auto& entry : from) {
					to[next[digit(entry, shift)]++] = entry;
				}
				std::swap(from, to);
			}
			if (from.data() != part.data()) {
				std::copy(from.begin(), from.end(), part.begin());
			}
		}

		// Sorts by the id's bits from shift + kDigitBits down; the bits above are
		// the same in every entry of `table`. Parts that fit `buffer` are sorted
		// through it; larger ones are split by their top digit in place.
		void radix_sort(std::span<entry_t> table, unsigned shift, std::span<entry_t> buffer) noexcept
		{
			if (table.size() <= kInsertionSortEntries) {
				insertion_sort(table);
				return;
			}
			if (table.size() <= buffer.size()) {
				buffered_radix_sort(table, shift + kDigitBits, buffer);
				return;
			}
			const auto ends = distribute(table, shift);
			if (shift == 0) {
				return;
			}
			const unsigned next_shift = shift > kDigitBits ? shift - kDigitBits : 0;
			std::size_t begin = 0;
			for (const std::size_t end : ends) {
				radix_sort(table.subspan(begin, end - begin), next_shift, buffer);
				begin = end;
			}
		}

		// Only the bits in which the ids differ are sorted on: every id shares
		// the bits above the highest one in which the least and the greatest differ.
		void radix_sort_by_id(std::span<entry_t> table, std::span<entry_t> buffer) noexcept
		{
			if (table.empty()) {
				return;
			}
			const auto [least, greatest] = std::minmax_element(table.begin(), table.end(), id_less);
			const auto width = static_cast<unsigned>(std::bit_width(least->id ^ greatest->id));
			radix_sort(table, width > kDigitBits ? width - kDigitBits : 0, buffer);
		}
	}

	void sort_by_id(std::span<entry_t> table, std::size_t room)
	{
		room = std::min(room, table.size());
		out_of_place_pass pass(table, room);
		auto& aside = pass.aside();
		if (pass.run()) {
			radix_sort_by_id(aside, {});
			merge_back(table, pass.kept(), aside);
			return;
		}
		// Too much out of place: the room set aside for the pass serves the full sort.
		aside.resize(room);
		radix_sort_by_id(table, aside);
	}
}
