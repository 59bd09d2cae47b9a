#include "REL/Database.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "REL/Module.h"
#include "common/MessageTexts.h"

// The address library file. Every number is unsigned and little-endian, with
// no padding and no checksum:
//
//   offset  width  field
//   0       4      format version, kFormatVersion
//   4       4 x 4  game version: major, minor, patch, build (each kept as its low 16 bits)
//   20      4      name length N
//   24      N      name, not terminated
//   24 + N  4      pointer size: the unit of scaled offsets
//   28 + N  4      entry count
//   32 + N         entry count packed entries; bytes after the last are not read
//
// A packed entry is a type byte, then the ID's operand, then the offset's.
// The type byte: bits 0-3 the ID code (8 to 15 are invalid), bits 4-6 the
// offset code, bit 7 the scale flag. The codes, the same for both, are listed
// at kCodes below; an operand is absent or 1, 2, 4 or 8 bytes long.
// "Previous" is the previous entry's ID or offset (0 before the first entry),
// in 64-bit arithmetic that wraps. With the scale flag, the offset code works
// in pointer-size units: on the previous offset divided by the pointer size,
// its result multiplied by it. The ID is never scaled.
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
		size_ = 0;
		try {
			stream.read(format_);
			if (format_ != kFormatVersion) {
				return status::unsupported_format;
			}
			std::array<std::uint32_t, 4> parts{};
			stream.read(parts);
			std::uint32_t name_length = 0;
			stream.read(name_length);
			size_ = kFixedSize + name_length;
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

	namespace
	{
		constexpr std::uint8_t kIdCodeMask = 0x0F;
		constexpr std::uint8_t kOffsetCodeShift = 4;
		constexpr std::uint8_t kOffsetCodeMask = 0x07;
		constexpr std::uint8_t kScaleFlag = 0x80;
		constexpr std::uint8_t kCodeCount = 8;

		// What each ID or offset code does, as masks, so that applying one takes no branch:
		// value = (previous & keep) + ((operand | one) ^ negate) - negate.
		struct code_rule
		{
			std::uint8_t width;     // operand bytes
			std::uint64_t keep;     // all ones when the value is relative to the previous one
			std::uint64_t one;      // 1 for "previous + 1"
			std::uint64_t negate;   // all ones when the operand is subtracted
			std::uint64_t operand;  // the bits of 8 bytes read that belong to the operand

			constexpr code_rule(std::uint8_t width, std::uint64_t keep, std::uint64_t one, std::uint64_t negate) noexcept :
				width(width),
				keep(keep),
				one(one),
				negate(negate),
				operand(width >= 8 ? ~std::uint64_t{ 0 } : (std::uint64_t{ 1 } << (8 * width)) - 1)
			{}
		};

		constexpr std::uint64_t kAll = ~std::uint64_t{ 0 };
		constexpr std::array<code_rule, kCodeCount> kCodes{ {
			{ 8, 0, 0, 0 },        // 0: 64-bit value
			{ 0, kAll, 1, 0 },     // 1: previous + 1
			{ 1, kAll, 0, 0 },     // 2: previous + 8-bit operand
			{ 1, kAll, 0, kAll },  // 3: previous - 8-bit operand
			{ 2, kAll, 0, 0 },     // 4: previous + 16-bit operand
			{ 2, kAll, 0, kAll },  // 5: previous - 16-bit operand
			{ 2, 0, 0, 0 },        // 6: 16-bit value
			{ 4, 0, 0, 0 },        // 7: 32-bit value
		} };

		constexpr std::size_t widest_operand() noexcept
		{
			std::size_t widest = 0;
			for (const auto& rule : kCodes) {
				widest = std::max<std::size_t>(widest, rule.width);
			}
			return widest;
		}
	}

	constexpr std::size_t kMaxPackedEntrySize = 1 + 2 * widest_operand();

	std::vector<std::byte> read_packed(istream_t& stream, const header_t& header)
	{
		const auto most = static_cast<std::uint64_t>(header.entry_count()) * kMaxPackedEntrySize;
		std::vector<std::byte> packed(static_cast<std::size_t>(std::min(most, stream.remaining())));
		stream.read(packed.data(), packed.size());
		return packed;
	}

	namespace
	{
		constexpr std::uint64_t apply(const code_rule& rule, std::uint64_t previous, std::uint64_t operand) noexcept
		{
			return (previous & rule.keep) + (((operand | rule.one) ^ rule.negate) - rule.negate);
		}

		// Scaling by a pointer size that is a power of two is a shift; other sizes divide.
		struct scale_rule
		{
			std::uint32_t size;
			int shift;  // -1 when the size is not a power of two

			explicit scale_rule(std::uint32_t pointer_size) noexcept :
				size(pointer_size),
				shift(pointer_size != 0 && (pointer_size & (pointer_size - 1)) == 0 ? std::countr_zero(pointer_size) : -1)
			{}
		};

		class packed_reader
		{
		public:
			explicit packed_reader(std::span<const std::byte> bytes) noexcept :
				next_(bytes.data()),
				end_(bytes.data() + bytes.size())
			{}

			// Room for a whole entry of any type: operands are read without checks.
			[[nodiscard]] bool has_whole_entry() const noexcept
			{
				return static_cast<std::size_t>(end_ - next_) >= kMaxPackedEntrySize;
			}

			[[nodiscard]] const std::byte* position() const noexcept { return next_; }
			void skip(std::size_t count) noexcept { next_ += count; }

			[[nodiscard]] std::uint8_t take_byte() noexcept { return static_cast<std::uint8_t>(*next_++); }

			[[nodiscard]] bool read_byte(std::uint8_t& value) noexcept
			{
				if (next_ == end_) {
					return false;
				}
				value = take_byte();
				return true;
			}

			[[nodiscard]] bool read_operand(std::uint8_t width, std::uint64_t& value) noexcept
			{
				if (static_cast<std::size_t>(end_ - next_) < width) {
					return false;
				}
				value = 0;
				for (std::uint8_t i = 0; i < width; ++i) {
					value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(next_[i])) << (8 * i);
				}
				next_ += width;
				return true;
			}

		private:
			const std::byte* next_;
			const std::byte* end_;
		};

		// The operand bytes that follow each type byte, so that the next entry's
		// place is one lookup away, not two. (A type byte with an ID code of 8
		// or more is refused before this is read.)
		constexpr std::array<std::uint8_t, 256> kOperandBytes = [] {
			std::array<std::uint8_t, 256> bytes{};
			for (std::size_t type = 0; type < bytes.size(); ++type) {
				bytes[type] = static_cast<std::uint8_t>(kCodes[(type & kIdCodeMask) % kCodeCount].width +
					kCodes[(type >> kOffsetCodeShift) & kOffsetCodeMask].width);
			}
			return bytes;
		}();

		// Little-endian; the rule's operand mask keeps the bytes it reads.
		std::uint64_t load8(const std::byte* at) noexcept
		{
			std::uint64_t value = 0;
			std::memcpy(&value, at, sizeof(value));
			return value;
		}

		// The common case, with room for a whole entry and a power-of-two pointer size.
		[[nodiscard]] status decode_whole_entry(packed_reader& reader, int shift, entry_t& entry) noexcept
		{
			const std::uint8_t type = reader.take_byte();
			const std::uint8_t id_code = type & kIdCodeMask;
			if (id_code >= kCodeCount) {
				return status::unhandled_type;
			}
			const std::byte* const operands = reader.position();
			reader.skip(kOperandBytes[type]);
			const auto& id_rule = kCodes[id_code];
			entry.id = apply(id_rule, entry.id, load8(operands) & id_rule.operand);
			const int scale = (type & kScaleFlag) != 0 ? shift : 0;
			const auto& offset_rule = kCodes[(type >> kOffsetCodeShift) & kOffsetCodeMask];
			entry.offset = apply(offset_rule, entry.offset >> scale, load8(operands + id_rule.width) & offset_rule.operand) << scale;
			return status::ok;
		}

		// Any entry, with every read checked, in the order the fields come.
		[[nodiscard]] status decode_checked_entry(packed_reader& reader, const scale_rule& scale, entry_t& entry) noexcept
		{
			std::uint8_t type = 0;
			if (!reader.read_byte(type)) {
				return status::stream_failure;
			}
			const std::uint8_t id_code = type & kIdCodeMask;
			if (id_code >= kCodeCount) {
				return status::unhandled_type;
			}
			std::uint64_t operand = 0;
			if (!reader.read_operand(kCodes[id_code].width, operand)) {
				return status::stream_failure;
			}
			entry.id = apply(kCodes[id_code], entry.id, operand);
			const bool scaled = (type & kScaleFlag) != 0;
			if (scaled && scale.size == 0) {
				return status::zero_pointer_size;
			}
			const auto& offset_rule = kCodes[(type >> kOffsetCodeShift) & kOffsetCodeMask];
			if (!reader.read_operand(offset_rule.width, operand)) {
				return status::stream_failure;
			}
			const std::uint64_t base = scaled ? entry.offset / scale.size : entry.offset;
			entry.offset = apply(offset_rule, base, operand) * (scaled ? scale.size : 1);
			return status::ok;
		}
	}

	status decode(std::span<const std::byte> packed, std::uint32_t pointer_size, std::span<entry_t> table,
		decode_stop* stop, table_shape* shape) noexcept
	{
		packed_reader reader(packed);
		const scale_rule scale(pointer_size);
		entry_t previous{};
		table_shape seen(table.size());
		status outcome = status::ok;
		const bool whole = seen.add_by_stretch(table.size(), [&](std::size_t i) {
			const std::uint64_t previous_id = previous.id;
			const std::byte* const start = reader.position();
			outcome = scale.shift >= 0 && reader.has_whole_entry() ? decode_whole_entry(reader, scale.shift, previous) :
																	 decode_checked_entry(reader, scale, previous);
			if (outcome != status::ok) {
				if (stop != nullptr) {
					const auto offset = static_cast<std::uint64_t>(start - packed.data());
					*stop = { static_cast<std::uint64_t>(i) + 1, offset,
						offset < packed.size() ? static_cast<std::uint8_t>(*start) : std::uint8_t{ 0 } };
				}
				return false;
			}
			table[i] = previous;
			seen.add(previous, previous_id);
			return true;
		});
		if (!whole) {
			return outcome;
		}
		if (shape != nullptr) {
			*shape = seen;
		}
		return status::ok;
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

	namespace
	{
		std::string_view file_name(const failure_context& context)
		{
			if (!context.path) {
				return kUnknownFileName;
			}
			const std::string_view path = *context.path;
			return path.substr(path.find_last_of("\\/") + 1);
		}

		std::string_view shown_path(const failure_context& context)
		{
			return context.path ? std::string_view(*context.path) : kUnknownFileName;
		}

		std::string_view platform_of(const failure_context& context)
		{
			return platform_name(context.steam ? Platform::steam : Platform::microsoft_store);
		}

		std::string game_and_build(const failure_context& context)
		{
			return fmt::format("game version {} ({} build)", context.game_version.to_string("."), platform_of(context));
		}

		std::string download_again(const failure_context& context)
		{
			return fmt::format(
				"It is damaged or not an address library: download the address library for {} again.", game_and_build(context));
		}

		// How much of the file there is, against what its header promises.
		std::string short_file_line(const file_facts& file)
		{
			if (file.header_size == 0) {
				return fmt::format("The file holds {} bytes, too few for an address library's header ({} bytes or more).",
					file.size, header_t::kFixedSize);
			}
			if (file.size < file.header_size) {
				return fmt::format("The file holds {} bytes, too few for its header of {} bytes.", file.size, file.header_size);
			}
			const auto rest = file.size - file.header_size;
			const auto promise = fmt::format("The file holds {} bytes: a header of {} bytes that promises {} entries, and {} bytes after it",
				file.size, file.header_size, file.entry_count, rest);
			if (file.stop) {
				return fmt::format("{} that end inside entry {}.", promise, file.stop->entry);
			}
			if (file.entry_count > rest) {
				return promise + ", fewer than one for each entry.";
			}
			return "The file could not be read to its end.";
		}

		decode_stop stop_of(const failure_context& context)
		{
			return context.file.stop.value_or(decode_stop{});
		}

		// The entry that could not be decoded: which, and where in the file.
		std::string entry_line(const failure_context& context, std::string_view what)
		{
			const auto stop = stop_of(context);
			const auto at = context.file.header_size + stop.offset;
			return fmt::format("{}: entry {} of {}, at byte {} (0x{:X}), {}", shown_path(context), stop.entry,
				context.file.entry_count, at, at, what);
		}

		std::string unsupported_format_message(const failure_context& context)
		{
			const auto fixed = fmt::format(
				"Unsupported address library format: {}\nCompiled IDDatabase version: {}\n"
				"This means this script extender plugin is incompatible with the address library available for this version of the game, and thus does not support it.\n",
				context.format_read, kFormatVersion);
			if (context.format_read > kLargestPlausibleFormat) {
				return fmt::format("{}{}: no address library has format {}.\n{}", fixed, shown_path(context),
					context.format_read, download_again(context));
			}
			return fmt::format("{}Get the address library in format {} for {} in place of {}.", fixed, kFormatVersion,
				game_and_build(context), file_name(context));
		}

		std::string locate_message(const failure_context& context)
		{
			return fmt::format(
				"Failed to locate an appropriate address library with the path: {}\n"
				"This means you are either missing the address library for this specific version of the game or running on unsupported platform.\n"
				"Please continue to the mod page for address library to download an appropriate version or platform. \n"
				"If one is not available, then it is likely that address library has not yet added support for this version of the game or this platform.\n"
				"Current version: {}\n"
				"Current platform: {}\n"
				"{}\n{}",
				shown_path(context), context.game_version.to_string("."), platform_of(context),
				short_file_line(context.file), download_again(context));
		}
	}

	std::string failure_message(status outcome, const failure_context& context)
	{
		switch (outcome) {
		case status::ok:
			return "no failure";
		case status::open_failed:
			return fmt::format("failed to open address library file\n{}\n"
				"The file is there but cannot be read: check that your account may read it and that no other program "
				"holds it open, then start the game again.",
				shown_path(context));
		case status::unsupported_format:
			return unsupported_format_message(context);
		case status::version_mismatch:
			return fmt::format("Address library version mismatch.\nRead-in: {}\nThe game is {}; {} holds the addresses of {}.\n"
				"Get the address library for {} in its place.",
				context.file_version.to_string("."), context.game_version.to_string("."), file_name(context),
				context.file_version.to_string("."), game_and_build(context));
		case status::map_name_failed:
			return fmt::format("Failed to generate memory map name.\n{}", common::kReportWithLog);
		case status::mapping_failed:
			return "failed to create shared mapping\n"
			       "The system gave no memory for the table of the game's addresses: close other programs and start the game again.";
		case status::unhandled_type:
			return fmt::format("unhandled type\n{}\n{}",
				entry_line(context, fmt::format("has the type byte 0x{:02X}, which no address library holds.", stop_of(context).type)),
				download_again(context));
		case status::stream_failure:
			return locate_message(context);
		case status::zero_pointer_size:
			return fmt::format("Invalid address library: scaled offsets with a pointer size of 0\n{}\n{}",
				entry_line(context, "is scaled by the header's pointer size, which is 0."), download_again(context));
		case status::id_not_found:
			return fmt::format(
				"Failed to find the id within the address library: {}\nCompiled IDDatabase version: {}\n"
				"This means this script extender plugin is incompatible with the address library for this version of the game, and thus does not support it.\n"
				"Remove the plug-in until an update of it or of the address library supports this game version "
				"(copy the saves in the game folder back to Documents first).",
				context.id, kFormatVersion);
		}
		return "unknown address library failure";
	}
}
