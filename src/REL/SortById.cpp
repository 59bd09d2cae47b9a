#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <numeric>
#include <cstdint>
#include <utility>
#include <vector>

#include "REL/Database.h"

// A decoded table is nearly always sorted but for a few entries out of place
// (single entries moved, short runs moved, short stretches written in reverse).
// Such a table costs one pass that takes those entries out, a sort of them, and
// a merge that puts them back: at most about two copies of the table, and no
// read at all of the stretches before the first entry taken out that the
// decoder saw ascend.
// A table too disordered for that gets a full sort: of 8-byte keys, with the
// table's own second half as the buffer, where ids and offsets allow; else a
// radix sort of the entries in place. None needs a buffer of the table's size.
namespace REL::database
{
	namespace
	{
		// A descent with no more than this many entries out of place on either
		// side (a stretch written in reverse, two entries swapped) is mended in
		// place, at a cost of at most this many moves.
		constexpr std::size_t kLocalReach = 16;

		// One pass that keeps an ascending sequence at the front of the table,
		// closing up behind it, and takes the other entries out. Disorder within
		// kLocalReach entries is mended in place instead.
		//
		// At a descent, either the new entry is out of place (moved back: the
		// entries after it climb above the last kept one again) or the kept
		// entries above it are (moved forward, or the start of a reversed
		// stretch: the entries after it stay below them). The pass takes out the
		// fewer. It counts both in step and stops when one count ends, so a
		// descent costs about what it takes out, not a search of the table.
		class out_of_place_pass
		{
		public:
			// `shape` is the table's.
			out_of_place_pass(std::span<entry_t> table, const table_shape& shape, std::size_t capacity, sort_cost& cost) noexcept :
				table_(table),
				shape_(shape),
				capacity_(capacity),
				cost_(cost),
				kept_(shape.ascending)
			{}

			// False when more than the capacity would be taken out; the table then
			// holds every entry again, in some order.
			bool run()
			{
				for (std::size_t i = kept_; i < table_.size();) {
					cost_.read += kept_ > 0 ? 1 : 0;
					if (kept_ > 0 && table_[i].id < last_kept().id) {
						const auto outcome = settle_descent(i);
						if (outcome == settled::room_full || bound_to_overflow(i)) {
							give_up();
							return false;
						}
						if (outcome != settled::kept_out) {
							++i;
							continue;
						}
					}
					i = keep_ascending_from(i);
				}
				return true;
			}

			// The first kept() entries are sorted by id.
			[[nodiscard]] std::size_t kept() const noexcept { return kept_; }
			[[nodiscard]] std::vector<entry_t>& aside() noexcept { return aside_; }

		private:
			// How a descent was settled.
			enum class settled
			{
				placed,      // the new entry, among the kept ones
				entry_out,   // the new entry taken out
				kept_out,    // the kept entries above it taken out
				room_full
			};

			[[nodiscard]] const entry_t& last_kept() const noexcept { return table_[kept_ - 1]; }

			// Keeps the ascending run that starts at i, behind the kept entries,
			// closing up the gap before it; returns its end. The entries from i on
			// are still where the decoder wrote them, so the run ends at the next
			// descent in a stretch it marked: within such a stretch each entry is
			// moved as it is looked at, and the stretches between, which hold no
			// descent, move in one block unread (or stay, with no gap).
			std::size_t keep_ascending_from(std::size_t i) noexcept
			{
				const std::size_t end = move_run_by(i, i - kept_);
				kept_ += end - i;
				return end;
			}

			// Moves the ascending run that starts at i down by `gap`; returns its end.
			std::size_t move_run_by(std::size_t i, std::size_t gap) noexcept
			{
				const std::size_t size = table_.size();
				entry_t* const entries = table_.data();
				entries[i - gap] = entries[i];
				std::size_t from = i + 1;
				std::size_t read = 0;
				for (;;) {
					const std::size_t looked_from = from;
					for (const std::size_t end = std::min(shape_.stretch_end(from), size); from < end; ++from) {
						if (entries[from].id < entries[from - 1].id) {
							count_run(i, from, read + from - looked_from + 1, gap);
							return from;
						}
						entries[from - gap] = entries[from];
					}
					read += from - looked_from;
					const std::size_t descended = shape_.next_descended(from, size);
					if (gap != 0) {
						std::copy(entries + from, entries + descended, entries + from - gap);
					}
					from = descended;
					if (from >= size) {
						count_run(i, size, read, gap);
						return size;
					}
				}
			}

			// The run [i, end) was kept, `read` of its entries looked at, and moved when `gap` is not 0.
			void count_run(std::size_t i, std::size_t end, std::size_t read, std::size_t gap) noexcept
			{
				cost_.read += read;
				cost_.moved += gap != 0 ? end - i : 0;
			}

			// Entry i is below the last kept one. Where the disorder is local (few
			// kept entries above it, few entries from i on below the last kept one),
			// it is placed among the kept entries. Otherwise it is taken out, or the
			// kept entries above it are, when they are fewer than the entries from i
			// on that stay below the last kept one (and fit the room).
			settled settle_descent(std::size_t i)
			{
				const std::uint64_t id = table_[i].id;
				const std::uint64_t bound = last_kept().id;
				const bool remembered = bound == run_bound_ && i < run_end_;
				if (!remembered) {
					const std::size_t above = kept_above(id, kLocalReach);
					if (above <= kLocalReach && below_from(i, bound, kLocalReach) <= kLocalReach) {
						place_among_kept(i, above);
						return settled::placed;
					}
				}
				const std::size_t room_left = capacity_ - aside_.size();
				if (room_left == 0) {
					return settled::room_full;
				}
				std::size_t above = 0;
				if (remembered) {
					const std::size_t below = run_end_ - i;
					if (more_kept_above(id, below - 1) || more_kept_above(id, room_left)) {
						return take_entry(i);
					}
					above = kept_above(id, room_left);
				} else {
					above = kept_above_if_fewer(i, id, bound, room_left);
					if (above == 0) {
						return take_entry(i);
					}
				}
				for (std::size_t k = kept_ - above; k < kept_; ++k) {
					set_aside(table_[k]);
				}
				kept_ -= above;
				return settled::kept_out;
			}

			// Counts, in step, the kept entries above `id` and the entries from i on
			// below `bound`, the last kept id. Returns the first count when it ends
			// first, and 0 when the second ends first (or ties), remembering where
			// the entries below `bound` end. Past the room left, only entry i can go.
			std::size_t kept_above_if_fewer(std::size_t i, std::uint64_t id, std::uint64_t bound, std::size_t room_left)
			{
				for (std::size_t k = 1;; ++k) {
					cost_.read += i + k < table_.size() ? 1 : 0;
					const bool more_below = i + k < table_.size() && table_[i + k].id < bound;
					if (!more_below) {
						remember_below(bound, i + k);
						return 0;
					}
					if (!more_kept_above(id, k)) {
						return k;
					}
					if (k == room_left) {
						remember_below(bound, end_of_below(i + k, bound));
						return 0;
					}
				}
			}

			// Whether more than `count` kept entries are above `id`.
			[[nodiscard]] bool more_kept_above(std::uint64_t id, std::size_t count) const noexcept
			{
				cost_.read += count < kept_ ? 1 : 0;
				return count < kept_ && table_[kept_ - 1 - count].id > id;
			}

			// The kept entries above `id`, counted up to most + 1.
			[[nodiscard]] std::size_t kept_above(std::uint64_t id, std::size_t most) const noexcept
			{
				std::size_t count = 0;
				while (count <= most && more_kept_above(id, count)) {
					++count;
				}
				return count;
			}

			// The entries from i on below `bound`, counted up to most + 1.
			[[nodiscard]] std::size_t below_from(std::size_t i, std::uint64_t bound, std::size_t most) const noexcept
			{
				std::size_t count = 0;
				while (count <= most && i + count < table_.size() && table_[i + count].id < bound) {
					++count;
				}
				cost_.read += count + (count <= most && i + count < table_.size() ? 1 : 0);
				return count;
			}

			// Moves the `above` kept entries greater than entry i up by one, into
			// the gap behind them or onto entry i itself, and puts entry i below them.
			void place_among_kept(std::size_t i, std::size_t above) noexcept
			{
				const entry_t entry = table_[i];
				const auto kept_end = table_.begin() + static_cast<std::ptrdiff_t>(kept_);
				std::move_backward(kept_end - static_cast<std::ptrdiff_t>(above), kept_end, kept_end + 1);
				*(kept_end - static_cast<std::ptrdiff_t>(above)) = entry;
				++kept_;
				cost_.moved += above + 1;
			}

			// The first entry from `from` on that is not below `bound`.
			[[nodiscard]] std::size_t end_of_below(std::size_t from, std::uint64_t bound) const noexcept
			{
				const std::size_t start = from;
				while (from < table_.size() && table_[from].id < bound) {
					++from;
				}
				cost_.read += from - start + (from < table_.size() ? 1 : 0);
				return from;
			}

			// The entries from the current one up to `end` are below `bound`, and
			// entry `end` is not: the next descents against the same bound need no count.
			void remember_below(std::uint64_t bound, std::size_t end) noexcept
			{
				run_bound_ = bound;
				run_end_ = end;
			}

			settled take_entry(std::size_t i)
			{
				set_aside(table_[i]);
				return settled::entry_out;
			}

			// The room is asked for once, on the first entry taken out.
			void set_aside(const entry_t& entry)
			{
				if (aside_.capacity() == 0) {
					aside_.reserve(capacity_);
				}
				aside_.push_back(entry);
				++cost_.moved;
			}

			// Once a quarter of the room is taken, a pass that takes entries out
			// faster than the room allows for the whole table gives up at once,
			// rather than when the room is full.
			[[nodiscard]] bool bound_to_overflow(std::size_t i) const noexcept
			{
				return aside_.size() > capacity_ / 4 && aside_.size() * table_.size() > capacity_ * (i + 1);
			}

			// Every entry not kept is aside, so they fill the gap behind the kept
			// ones exactly.
			void give_up() noexcept
			{
				std::copy(aside_.begin(), aside_.end(), table_.begin() + static_cast<std::ptrdiff_t>(kept_));
				cost_.moved += aside_.size();
			}

			std::span<entry_t> table_;
			const table_shape& shape_;
			std::size_t capacity_;
			sort_cost& cost_;
			std::size_t kept_{ 0 };
			std::vector<entry_t> aside_;
			// Entries from the remembered count on, up to run_end_, are below run_bound_.
			std::uint64_t run_bound_{ 0 };
			std::size_t run_end_{ 0 };
		};

		using entry_iterator = std::span<entry_t>::iterator;

		// The first entry of the sorted [begin, end) greater than `entry`, looked
		// for from `end` backwards, an entry in each cache line and then one by
		// one. The merge moves every entry looked at, so this costs no more than
		// the move, and the look brings them into the cache for it.
		entry_iterator first_greater(entry_iterator begin, entry_iterator end, const entry_t& entry, sort_cost& cost) noexcept
		{
			constexpr std::ptrdiff_t kEntriesPerLine = 64 / sizeof(entry_t);
			std::size_t read = 0;
			while (end - begin > kEntriesPerLine && (++read, entry.id < (end - kEntriesPerLine)->id)) {
				end -= kEntriesPerLine;
			}
			while (end != begin && (++read, entry.id < (end - 1)->id)) {
				--end;
			}
			cost.read += read;
			return end;
		}


		// Merges the sorted `aside` into the sorted first `kept` entries, from the
		// back: the kept entries greater than the last entry aside move up by the
		// number of entries aside, in one block, and so on down.
		void merge_back(std::span<entry_t> table, std::size_t kept, const std::vector<entry_t>& aside, sort_cost& cost) noexcept
		{
			auto unplaced_end = table.begin() + static_cast<std::ptrdiff_t>(kept);
			for (auto left = static_cast<std::ptrdiff_t>(aside.size()); left > 0; --left) {
				const entry_t& entry = aside[static_cast<std::size_t>(left - 1)];
				const auto greater = first_greater(table.begin(), unplaced_end, entry, cost);
				std::move_backward(greater, unplaced_end, unplaced_end + left);
				*(greater + left - 1) = entry;
				cost.moved += static_cast<std::size_t>(unplaced_end - greater) + 1;
				unplaced_end = greater;
			}
		}

		// The 16-byte sort: a radix sort of the entries themselves.

		constexpr unsigned kDigitBits = 8;
		constexpr std::size_t kBuckets = std::size_t{ 1 } << kDigitBits;
		// Parts this small are sorted by insertion, not by further digits.
		constexpr std::size_t kInsertionSortEntries = 32;

		void insertion_sort(std::span<entry_t> table, sort_cost& cost) noexcept
		{
			for (std::size_t i = 1; i < table.size(); ++i) {
				const entry_t entry = table[i];
				std::size_t j = i;
				for (; j > 0 && entry.id < table[j - 1].id; --j) {
					table[j] = table[j - 1];
				}
				table[j] = entry;
				cost.moved += i - j;
			}
		}

		constexpr std::size_t digit(const entry_t& entry, unsigned shift) noexcept
		{
			return static_cast<std::size_t>(entry.id >> shift) & (kBuckets - 1);
		}

		using bucket_ends = std::array<std::size_t, kBuckets>;

		// Moves every entry into the bucket of its digit, in cycles of swaps:
		// each entry is read and written about once. Returns the buckets' ends.
		bucket_ends distribute(std::span<entry_t> table, unsigned shift, sort_cost& cost) noexcept
		{
			cost.distributed += table.size();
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
		void buffered_radix_sort(std::span<entry_t> part, unsigned bits, std::span<entry_t> buffer, sort_cost& cost) noexcept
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
				cost.passed += part.size();
				std::swap(from, to);
			}
			if (from.data() != part.data()) {
				std::copy(from.begin(), from.end(), part.begin());
				cost.passed += part.size();
			}
		}

		// Sorts by the id's bits from shift + kDigitBits down; the bits above are
		// the same in every entry of `table`. Parts that fit `buffer` are sorted
		// through it; larger ones are split by their top digit in place.
		void radix_sort(std::span<entry_t> table, unsigned shift, std::span<entry_t> buffer, sort_cost& cost) noexcept
		{
			if (table.size() <= kInsertionSortEntries) {
				insertion_sort(table, cost);
				return;
			}
			if (table.size() <= buffer.size()) {
				buffered_radix_sort(table, shift + kDigitBits, buffer, cost);
				return;
			}
			const auto ends = distribute(table, shift, cost);
			if (shift == 0) {
				return;
			}
			const unsigned next_shift = shift > kDigitBits ? shift - kDigitBits : 0;
			std::size_t begin = 0;
			for (const std::size_t end : ends) {
				radix_sort(table.subspan(begin, end - begin), next_shift, buffer, cost);
				begin = end;
			}
		}

		// Only the bits in which the ids differ are sorted on: every id shares
		// the bits above the highest one in which the least and the greatest differ.
		void entry_radix_sort(std::span<entry_t> table, const table_shape& shape, std::span<entry_t> buffer, sort_cost& cost) noexcept
		{
			const auto width = static_cast<unsigned>(std::bit_width(shape.least_id ^ shape.greatest_id));
			radix_sort(table, width > kDigitBits ? width - kDigitBits : 0, buffer, cost);
		}

		// The 8-byte sort: each entry packed into one key, the id less the least
		// id above and the offset below, split by the id's top digit between the
		// two halves of the table's own bytes, each part then sorted least
		// significant digit first in a small scratch and unpacked where it ends.

		constexpr unsigned kKeyHalfBits = 32;
		constexpr std::uint64_t kKeyHalf = 0xFFFF'FFFF;
		// Wider digits take fewer passes, but scatter each pass over more places at once.
		constexpr unsigned kMostKeyDigitBits = 8;

		constexpr bool fits_keys(const table_shape& shape) noexcept
		{
			return shape.greatest_id - shape.least_id <= kKeyHalf && shape.greatest_offset <= kKeyHalf;
		}

		// The table's 16-byte entries seen as 64-bit words: 2 x size of them.
		static_assert(sizeof(entry_t) == 2 * sizeof(std::uint64_t));
		std::uint64_t* words_of(std::span<entry_t> table) noexcept
		{
			return reinterpret_cast<std::uint64_t*>(table.data());
		}

		constexpr std::size_t kKeyBuckets = std::size_t{ 1 } << kMostKeyDigitBits;

		// The digit of `key`'s id part at `shift` (from the id's lowest bit), `bits` wide.
		constexpr std::size_t key_digit(std::uint64_t key, unsigned shift, unsigned bits) noexcept
		{
			return static_cast<std::size_t>(key >> (kKeyHalfBits + shift)) & ((std::size_t{ 1 } << bits) - 1);
		}

		using key_counts = std::array<std::size_t, kKeyBuckets>;
		// A table holds fewer than 2^32 entries (the file counts them in 32 bits).
		using part_counts = std::array<std::uint32_t, kKeyBuckets>;
		// The counts of each top digit's lowest digits, the one table the 8-byte sort allocates beside its scratch.
		static_assert(sizeof(part_counts) * kKeyBuckets == kSortCountTableBytes);

		// Where each digit's keys start, from the keys counted by digit.
		template <class Counts>
		key_counts starts_of(const Counts& counts) noexcept
		{
			key_counts starts{};
			std::size_t total = 0;
			for (std::size_t b = 0; b < kKeyBuckets; ++b) {
				starts[b] = total;
				total += counts[b];
			}
			return starts;
		}

		// Moves the keys of `from` into `to` by their digit, in order within each digit,
		// the digits counted in `next`; `next` ends as each digit's end. The keys
		// go in pairs, the second one's place read before the first one's is
		// moved on: a run of keys under one digit (a nearly sorted table) then
		// waits on its place once a pair, not once a key.
		void scatter_keys(std::span<const std::uint64_t> from, std::uint64_t* to, unsigned shift, unsigned bits,
			key_counts& next) noexcept
		{
			next = starts_of(next);
			std::size_t i = 0;
			for (; i + 1 < from.size(); i += 2) {
				const std::uint64_t first = from[i];
				const std::uint64_t second = from[i + 1];
				const std::size_t first_digit = key_digit(first, shift, bits);
				const std::size_t second_digit = key_digit(second, shift, bits);
				const std::size_t first_place = next[first_digit];
				const std::size_t second_place_apart = next[second_digit];
				const std::size_t second_place = first_digit == second_digit ? first_place + 1 : second_place_apart;
				to[first_place] = first;
				to[second_place] = second;
				next[first_digit] = first_place + 1;
				next[second_digit] = second_place + 1;
			}
			if (i < from.size()) {
				to[next[key_digit(from[i], shift, bits)]++] = from[i];
			}
		}

		// Sorts `part` by the id's bits below `width`, least significant digit
		// first, passing the keys between `part` and `buffer` of its size.
		void sort_part(std::span<std::uint64_t> part, unsigned width, std::uint64_t* buffer, sort_cost& cost) noexcept
		{
			std::uint64_t* from = part.data();
			std::uint64_t* to = buffer;
			for (unsigned shift = 0; shift < width; shift += kMostKeyDigitBits) {
				const unsigned bits = std::min(kMostKeyDigitBits, width - shift);
				key_counts next{};
				for (std::size_t i = 0; i < part.size(); ++i) {
					++next[key_digit(from[i], shift, bits)];
				}
				scatter_keys({ from, part.size() }, to, shift, bits, next);
				cost.passed += part.size();
				std::swap(from, to);
			}
			if (from != part.data()) {
				std::copy_n(from, part.size(), part.data());
				cost.passed += part.size();
			}
		}

		// Packs every entry into a key in the second half of the words, back to
		// front (key i overwrites only entries after i), handing each to `count`.
		template <class Count>
		void pack_keys(std::span<entry_t> table, std::uint64_t least_id, Count count) noexcept
		{
			std::uint64_t* const keys = words_of(table) + table.size();
			for (std::size_t i = table.size(); i-- > 0;) {
				const std::uint64_t key = ((table[i].id - least_id) << kKeyHalfBits) | table[i].offset;
				keys[i] = key;
				count(i, key);
			}
		}

		// Packs the keys, counting their top digits. Nearly sorted keys share
		// their top digit with the key before: four counts, taken in turn, keep
		// each increment from waiting on the last.
		key_counts pack_counting_tops(std::span<entry_t> table, std::uint64_t least_id, unsigned shift, unsigned bits) noexcept
		{
			constexpr std::size_t kTurns = 4;
			std::array<key_counts, kTurns> turns{};
			pack_keys(table, least_id, [&](std::size_t i, std::uint64_t key) { ++turns[i % kTurns][key_digit(key, shift, bits)]; });
			key_counts counts{};
			for (std::size_t b = 0; b < kKeyBuckets; ++b) {
				counts[b] = turns[0][b] + turns[1][b] + turns[2][b] + turns[3][b];
			}
			return counts;
		}

		// Packs the keys, counting in `lowest` the lowest digits of each top
		// digit's part, so that a part's first pass needs no count of its own.
		// Returns the counts of the top digits.
		key_counts pack_counting_lowest(std::span<entry_t> table, std::uint64_t least_id, unsigned shift, unsigned bits,
			part_counts* lowest) noexcept
		{
			pack_keys(table, least_id, [&](std::size_t, std::uint64_t key) {
				++lowest[key_digit(key, shift, bits)][key_digit(key, 0, kMostKeyDigitBits)];
			});
			key_counts counts{};
			for (std::size_t b = 0; b < kKeyBuckets; ++b) {
				counts[b] = std::accumulate(lowest[b].begin(), lowest[b].end(), std::size_t{ 0 });
			}
			return counts;
		}

		constexpr entry_t unpacked(std::uint64_t key, std::uint64_t least_id) noexcept
		{
			return { least_id + (key >> kKeyHalfBits), key & kKeyHalf };
		}

		// Expands `count` keys into entries, back to front. The entries may lie
		// over the keys where they start at the same word or after it: entry i
		// then overwrites only keys from i on.
		void unpack_keys(const std::uint64_t* keys, entry_t* entries, std::size_t count, std::uint64_t least_id) noexcept
		{
			for (std::size_t i = count; i-- > 0;) {
				entries[i] = unpacked(keys[i], least_id);
			}
		}

		// Moves `count` keys of `from` into `to` by their digit at `shift`,
		// counted in `counts`, and returns the counts of their next digit. Nearly
		// sorted keys share the next digit with the key before: two counts,
		// taken in turn, keep each increment from waiting on the last.
		part_counts scatter_counting_next(const std::uint64_t* from, std::size_t count, std::uint64_t* to, unsigned shift,
			const part_counts& counts) noexcept
		{
			constexpr std::size_t kTurns = 2;
			auto next = starts_of(counts);
			std::array<part_counts, kTurns> turns{};
			for (std::size_t i = 0; i < count; ++i) {
				const std::uint64_t key = from[i];
				to[next[key_digit(key, shift, kMostKeyDigitBits)]++] = key;
				++turns[i % kTurns][key_digit(key, shift + kMostKeyDigitBits, kMostKeyDigitBits)];
			}
			part_counts counted{};
			for (std::size_t b = 0; b < kKeyBuckets; ++b) {
				counted[b] = turns[0][b] + turns[1][b];
			}
			return counted;
		}

		// Sorts `part` by the id's bits below `width` (at least 1) through
		// `scratch` of twice its size, in the cache, least significant digit
		// first, and writes it unpacked to `entries`, which may lie over it.
		// `lowest` counts its lowest digits; each pass counts the next one's.
		void sort_part_into(std::span<const std::uint64_t> part, unsigned width, const part_counts& lowest,
			std::uint64_t* scratch, entry_t* entries, std::uint64_t least_id, sort_cost& cost) noexcept
		{
			const unsigned digits = (width + kMostKeyDigitBits - 1) / kMostKeyDigitBits;
			const std::uint64_t* from = part.data();
			std::uint64_t* to = scratch;
			if (digits == 1) {
				to = std::copy(part.begin(), part.end(), scratch);  // the entries may overwrite the part
				from = scratch;
				cost.passed += part.size();
			}
			cost.passed += digits * part.size();
			part_counts counts = lowest;
			for (unsigned d = 0; d + 1 < digits; ++d) {
				counts = scatter_counting_next(from, part.size(), to, d * kMostKeyDigitBits, counts);
				from = to;
				to = to == scratch ? scratch + part.size() : scratch;
			}
			auto next = starts_of(counts);
			const unsigned shift = (digits - 1) * kMostKeyDigitBits;
			for (std::size_t i = 0; i < part.size(); ++i) {
				entries[next[key_digit(from[i], shift, kMostKeyDigitBits)]++] = unpacked(from[i], least_id);
			}
		}

		std::size_t largest_part(const key_counts& ends) noexcept
		{
			std::size_t largest = ends[0];
			for (std::size_t b = 1; b < kKeyBuckets; ++b) {
				largest = std::max(largest, ends[b] - ends[b - 1]);
			}
			return largest;
		}

		// One pass by the top digit from the second half into the first splits
		// the keys into parts small enough to sort in the cache. The parts are
		// sorted from the last: part b's entries then cover only its own keys and
		// words freed before, so each is written where it ends, with no pass to
		// unpack the table. A part larger than the scratch (up to `room` entries'
		// bytes) is sorted in place, with the freed words after it as the buffer.
		void key_radix_sort(std::span<entry_t> table, const table_shape& shape, std::size_t room, sort_cost& cost)
		{
			const auto width = static_cast<unsigned>(std::bit_width(shape.greatest_id - shape.least_id));
			if (width == 0) {
				return;  // one id throughout
			}
			const unsigned top_bits = std::min(width, kMostKeyDigitBits);
			const unsigned rest = width - top_bits;
			const std::size_t size = table.size();
			std::uint64_t* const front = words_of(table);
			std::uint64_t* const back = front + size;
			const bool through_scratch = room > 0 && rest > 0;
			const auto lowest = through_scratch ? std::make_unique<part_counts[]>(kKeyBuckets) : nullptr;
			key_counts ends = lowest ? pack_counting_lowest(table, shape.least_id, rest, top_bits, lowest.get()) :
									   pack_counting_tops(table, shape.least_id, rest, top_bits);
			scatter_keys({ back, size }, front, rest, top_bits, ends);
			cost.passed += 2 * size;  // packed, then split by the top digit
			const std::size_t scratch_keys = lowest ? std::min(largest_part(ends), room) : 0;
			const auto scratch = std::make_unique_for_overwrite<std::uint64_t[]>(2 * scratch_keys);
			for (std::size_t b = kKeyBuckets; b-- > 0;) {
				const std::size_t begin = b == 0 ? 0 : ends[b - 1];
				const std::span<std::uint64_t> part{ front + begin, ends[b] - begin };
				if (part.empty()) {
					continue;
				}
				if (part.size() <= scratch_keys) {
					sort_part_into(part, rest, lowest[b], scratch.get(), table.data() + begin, shape.least_id, cost);
				} else {
					sort_part(part, rest, front + ends[b], cost);
					unpack_keys(part.data(), table.data() + begin, part.size(), shape.least_id);
					cost.passed += part.size();
				}
			}
		}

		// The room serves the 8-byte sort as its scratch, and the 16-byte sort
		// as its buffer: `buffer` grown to the room, or given up for the scratch.
		void full_sort(std::span<entry_t> table, const table_shape& shape, std::vector<entry_t>& buffer, std::size_t room,
			sort_cost& cost)
		{
			if (table.empty()) {
				return;
			}
			if (fits_keys(shape)) {
				std::vector<entry_t>().swap(buffer);  // its memory freed: assigning {} would keep it
				key_radix_sort(table, shape, room, cost);
			} else {
				buffer.resize(room);
				entry_radix_sort(table, shape, buffer, cost);
			}
		}
	}

	table_shape shape_of(std::span<const entry_t> table) noexcept
	{
		table_shape shape(table.size());
		shape.add_by_stretch(table.size(), [&](std::size_t i) {
			shape.add(table[i], i == 0 ? 0 : table[i - 1].id);
			return true;
		});
		return shape;
	}

	namespace
	{
		void sort_counting(std::span<entry_t> table, const table_shape& shape, std::size_t room, sort_cost& cost)
		{
			if (shape.ascending == table.size()) {
				return;
			}
			room = std::min(room, table.size());
			std::vector<entry_t> aside;
			// An entry out of place makes at most two descents: a table with more
			// than twice the room is sorted in full, with no pass tried first.
			if (shape.descents <= 2 * room) {
				out_of_place_pass pass(table, shape, room, cost);
				if (pass.run()) {
					// The room is taken by the entries aside: their sort gets no more.
					std::vector<entry_t> no_buffer;
					full_sort(pass.aside(), shape_of(pass.aside()), no_buffer, 0, cost);
					merge_back(table, pass.kept(), pass.aside(), cost);
					return;
				}
				aside = std::move(pass.aside());
			}
			// Too much out of place for the pass: the room set aside for it serves the full sort.
			full_sort(table, shape, aside, room, cost);
		}
	}

	void sort_by_id(std::span<entry_t> table, const table_shape& shape, std::size_t room, sort_cost* cost)
	{
		sort_cost counted;
		sort_counting(table, shape, room, counted);
		if (cost != nullptr) {
			*cost = counted;
		}
	}

	void sort_by_id(std::span<entry_t> table, std::size_t room, sort_cost* cost)
	{
		sort_by_id(table, shape_of(table), room, cost);
	}
}
