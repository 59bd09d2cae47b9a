#include "REL/Database.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace REL::database
{
	istream_t::istream_t(const std::filesystem::path& path, std::ios_base::openmode mode) :
		buffer_(std::make_unique<std::filebuf>()),
		stream_(buffer_.get())
	{
		open_ = static_cast<std::filebuf&>(*buffer_).open(path, mode) != nullptr;
		stream_.exceptions(std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit);
	}

	istream_t::istream_t(std::string_view bytes) :
		buffer_(std::make_unique<std::stringbuf>(std::string(bytes), std::ios_base::in)),
		stream_(buffer_.get()),
		open_(true)
	{
		stream_.exceptions(std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit);
	}

	void istream_t::read(void* destination, std::size_t count)
	{
		stream_.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
	}

	std::uint64_t istream_t::remaining()
	{
		constexpr auto in = std::ios_base::in;
		const auto here = buffer_->pubseekoff(0, std::ios_base::cur, in);
		const auto end = buffer_->pubseekoff(0, std::ios_base::end, in);
		if (here == std::streampos(-1) || end == std::streampos(-1) || buffer_->pubseekpos(here, in) != here) {
			throw std::ios_base::failure("cannot tell the size of the address library");
		}
		return static_cast<std::uint64_t>(end - here);
	}

	namespace
	{
		// Keeps what fits of the name; the rest is read and dropped, so that the
		// fields after it are read at their place.
		void read_name(istream_t& stream, std::uint32_t length, header_t::name_type& name)
		{
			if (length > stream.remaining()) {
				throw std::ios_base::failure("the address library ends inside its name");
			}
			name.fill('\0');
			const std::size_t kept = std::min<std::size_t>(length, name.size() - 1);
			stream.read(name.data(), kept);
			std::array<char, 256> dropped;
			for (std::size_t left = length - kept; left > 0;) {
				const std::size_t chunk = std::min(left, dropped.size());
				stream.read(dropped.data(), chunk);
				left -= chunk;
			}
		}

		constexpr Version::value_type low16(std::uint32_t value) noexcept
		{
			return static_cast<Version::value_type>(value & 0xFFFF);
		}
	}

	status header_t::read(istream_t& stream)
	{
		try {
			stream.read(format_);
			if (format_ != kFormatVersion) {
				return status::unsupported_format;
			}
			std::array<std::uint32_t, 4> parts{};
			stream.read(parts);
			std::uint32_t name_length = 0;
			stream.read(name_length);
			read_name(stream, name_length, name_);
			stream.read(pointer_size_);
			stream.read(entry_count_);
			version_ = Version(low16(parts[0]), low16(parts[1]), low16(parts[2]), low16(parts[3]));
			return status::ok;
		} catch (const std::ios_base::failure&) {
			return status::stream_failure;
		}
	}

	status check_entry_count(const header_t& header, std::uint64_t remaining) noexcept
	{
		return header.entry_count() <= remaining ? status::ok : status::stream_failure;
	}

	std::vector<std::byte> read_packed(istream_t& stream, const header_t& header)
	{
		const auto most = static_cast<std::uint64_t>(header.entry_count()) * kMaxPackedEntrySize;
		std::vector<std::byte> packed(static_cast<std::size_t>(std::min(most, stream.remaining())));
		stream.read(packed.data(), packed.size());
		return packed;
	}

	namespace
	{
		// Operand width in bytes of each ID or offset code.
		constexpr std::array<std::uint8_t, 8> kOperandWidth{ 8, 0, 1, 1, 2, 2, 2, 4 };

		constexpr std::uint8_t kIdCodeMask = 0x0F;
		constexpr std::uint8_t kOffsetCodeShift = 4;
		constexpr std::uint8_t kOffsetCodeMask = 0x07;
		constexpr std::uint8_t kScaleFlag = 0x80;

		class packed_reader
		{
		public:
			explicit packed_reader(std::span<const std::byte> bytes) noexcept :
				next_(bytes.data()),
				end_(bytes.data() + bytes.size())
			{}

			[[nodiscard]] bool read_byte(std::uint8_t& value) noexcept
			{
				if (next_ == end_) {
					return false;
				}
				value = static_cast<std::uint8_t>(*next_++);
				return true;
			}

			// Little-endian, `width` bytes (0 to 8), widened to 64 bits.
			[[nodiscard]] bool read_operand(std::size_t width, std::uint64_t& value) noexcept
			{
				if (static_cast<std::size_t>(end_ - next_) < width) {
					return false;
				}
				value = 0;
				std::memcpy(&value, next_, width);
				next_ += width;
				return true;
			}

		private:
			const std::byte* next_;
			const std::byte* end_;
		};

		constexpr std::uint64_t apply_code(std::uint8_t code, std::uint64_t previous, std::uint64_t operand) noexcept
		{
			switch (code) {
			case 1:
				return previous + 1;
			case 2:
			case 4:
				return previous + operand;
			case 3:
			case 5:
				return previous - operand;
			default:
				return operand;
			}
		}

		[[nodiscard]] bool read_code(packed_reader& reader, std::uint8_t code, std::uint64_t previous, std::uint64_t& value) noexcept
		{
			std::uint64_t operand = 0;
			if (!reader.read_operand(kOperandWidth[code], operand)) {
				return false;
			}
			value = apply_code(code, previous, operand);
			return true;
		}

		[[nodiscard]] status decode_entry(packed_reader& reader, std::uint32_t pointer_size, entry_t& entry) noexcept
		{
			std::uint8_t type = 0;
			if (!reader.read_byte(type)) {
				return status::stream_failure;
			}
			const std::uint8_t id_code = type & kIdCodeMask;
			if (id_code >= kOperandWidth.size()) {
				return status::unhandled_type;
			}
			if (!read_code(reader, id_code, entry.id, entry.id)) {
				return status::stream_failure;
			}
			const bool scaled = (type & kScaleFlag) != 0;
			if (scaled && pointer_size == 0) {
				return status::zero_pointer_size;
			}
			const std::uint64_t base = scaled ? entry.offset / pointer_size : entry.offset;
			const auto offset_code = static_cast<std::uint8_t>((type >> kOffsetCodeShift) & kOffsetCodeMask);
			if (!read_code(reader, offset_code, base, entry.offset)) {
				return status::stream_failure;
			}
			if (scaled) {
				entry.offset *= pointer_size;
			}
			return status::ok;
		}
	}

	status decode(std::span<const std::byte> packed, std::uint32_t pointer_size, std::span<entry_t> table) noexcept
	{
		packed_reader reader(packed);
		entry_t previous{};
		for (auto& slot : table) {
			if (const auto outcome = decode_entry(reader, pointer_size, previous); outcome != status::ok) {
				return outcome;
			}
			slot = previous;
		}
		return status::ok;
	}

	namespace
	{
		constexpr bool id_less(const entry_t& left, const entry_t& right) noexcept
		{
			return left.id < right.id;
		}

		// More runs than this are cheaper to sort than to merge one by one.
		constexpr std::size_t kMostMergedRuns = 16;

		std::size_t count_descents(std::span<const entry_t> table) noexcept
		{
			std::size_t descents = 0;
			for (std::size_t i = 1; i < table.size(); ++i) {
				descents += table[i].id < table[i - 1].id ? 1 : 0;
			}
			return descents;
		}

		// Merges the sorted ranges [first, middle) and [middle, last). Only the
		// entries that are out of place between the two take part.
		void merge_runs(entry_t* first, entry_t* middle, entry_t* last) noexcept
		{
			first = std::upper_bound(first, middle, *middle, id_less);
			last = std::lower_bound(middle, last, *(middle - 1), id_less);
			const auto shorter = static_cast<std::size_t>(std::min(middle - first, last - middle));
			if (shorter <= kMergeBufferEntries) {
				std::inplace_merge(first, middle, last, id_less);
			} else {
				std::sort(first, last, id_less);
			}
		}
	}

	void sort_by_id(std::span<entry_t> table) noexcept
	{
		const std::size_t descents = count_descents(table);
		if (descents == 0) {
			return;
		}
		if (descents >= kMostMergedRuns) {
			std::sort(table.begin(), table.end(), id_less);
			return;
		}
		entry_t* const first = table.data();
		entry_t* const last = first + table.size();
		entry_t* sorted_end = std::is_sorted_until(first, last, id_less);
		while (sorted_end != last) {
			entry_t* const run_end = std::is_sorted_until(sorted_end, last, id_less);
			merge_runs(first, sorted_end, run_end);
			sorted_end = run_end;
		}
	}

	const entry_t* find(std::span<const entry_t> table, std::uint64_t id) noexcept
	{
		const entry_t* first = table.data();
		std::size_t count = table.size();
		while (count > 0) {
			const std::size_t half = count / 2;
			if (first[half].id < id) {
				first += half + 1;
				count -= half + 1;
			} else {
				count = half;
			}
		}
		const entry_t* const end = table.data() + table.size();
		return first != end && first->id == id ? first : nullptr;
	}

	std::string mapping_name(Version game_version, std::int32_t platform)
	{
		return fmt::format("SFSEShared-Offsets-v{}-{}-{}", kFormatVersion, game_version.to_string("-"), platform);
	}

	namespace
	{
		std::string locate_message(const failure_context& context)
		{
			return fmt::format(
				"Failed to locate an appropriate address library with the path: {}\n"
				"This means you are either missing the address library for this specific version of the game or running on unsupported platform.\n"
				"Please continue to the mod page for address library to download an appropriate version or platform. \n"
				"If one is not available, then it is likely that address library has not yet added support for this version of the game or this platform.\n"
				"Current version: {}\n"
				"Current platform: {}",
				context.path.value_or("<unknown filename>"),
				context.game_version.to_string("."),
				context.steam ? "Steam" : "Microsoft Store");
		}
	}

	std::string failure_message(status outcome, const failure_context& context)
	{
		switch (outcome) {
		case status::ok:
			return "no failure";
		case status::open_failed:
			return "failed to open address library file";
		case status::unsupported_format:
			return fmt::format(
				"Unsupported address library format: {}\nCompiled IDDatabase version: {}\n"
				"This means this script extender plugin is incompatible with the address library available for this version of the game, and thus does not support it.",
				context.format_read, kFormatVersion);
		case status::version_mismatch:
			return fmt::format("Address library version mismatch.\nRead-in: {}", context.file_version.to_string("."));
		case status::map_name_failed:
			return "Failed to generate memory map name.";
		case status::mapping_failed:
			return "failed to create shared mapping";
		case status::unhandled_type:
			return "unhandled type";
		case status::stream_failure:
			return locate_message(context);
		case status::zero_pointer_size:
			return "Invalid address library: scaled offsets with a pointer size of 0";
		case status::id_not_found:
			return fmt::format(
				"Failed to find the id within the address library: {}\nCompiled IDDatabase version: {}\n"
				"This means this script extender plugin is incompatible with the address library for this version of the game, and thus does not support it.",
				context.id, kFormatVersion);
		}
		return "unknown address library failure";
	}
}
