#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "REL/Version.h"

// The address library file format and the table it decodes into, as the
// decoder core and the loader both see them.
namespace REL::database
{
	// How a message names a file whose name cannot be shown.
	inline constexpr std::string_view kUnknownFileName = "<unknown filename>";

	// The only address library format this loader reads.
	inline constexpr std::uint32_t kFormatVersion = 2;
	// The formats in use are single digits: a format number above this one is
	// no format at all, but the first bytes of a damaged file or of another kind.
	inline constexpr std::uint32_t kLargestPlausibleFormat = 255;

	struct entry_t
	{
		std::uint64_t id{ 0 };
		std::uint64_t offset{ 0 };

		friend constexpr bool operator==(const entry_t&, const entry_t&) noexcept = default;
	};
	// The table is shared with other modules through the mapping: keep this layout.
	static_assert(sizeof(entry_t) == 16);
	static_assert(offsetof(entry_t, id) == 0 && offsetof(entry_t, offset) == 8);

	// Every way reading, loading or searching an address library can end.
	enum class status
	{
		ok,
		open_failed,
		unsupported_format,
		version_mismatch,
		map_name_failed,
		mapping_failed,
		unhandled_type,
		stream_failure,      // the file ends before its header or its packed entries do, or a read failed
		zero_pointer_size,   // a scaled entry in a file whose pointer size is 0
		id_not_found
	};

	// Binary input from a file (or from bytes in memory). A read that cannot
	// deliver all of its bytes throws std::ios_base::failure.
	class istream_t
	{
	public:
		istream_t(const std::filesystem::path& path, std::ios_base::openmode mode);
		explicit istream_t(std::string_view bytes);

		[[nodiscard]] bool is_open() const noexcept { return open_; }

		void read(void* destination, std::size_t count);

		template <class T>
		void read(T& value)
		{
			read(&value, sizeof(value));
		}

		// Bytes from the read position to the end of the input.
		[[nodiscard]] std::uint64_t remaining();

	private:
		std::unique_ptr<std::streambuf> buffer_;
		std::istream stream_;
		bool open_{ false };
	};

	class header_t
	{
	public:
		using name_type = std::array<char, 20>;

		// Reads the header and checks its format version. A stream failure ends as
		// status::stream_failure; a format other than kFormatVersion as
		// status::unsupported_format, with format() telling the value read.
		[[nodiscard]] status read(istream_t& stream);

		[[nodiscard]] std::uint32_t format() const noexcept { return format_; }
		// The first 19 bytes of the file's name, zero-terminated.
		[[nodiscard]] std::string_view name() const noexcept { return name_.data(); }
		[[nodiscard]] Version version() const noexcept { return version_; }
		[[nodiscard]] std::uint32_t pointer_size() const noexcept { return pointer_size_; }
		[[nodiscard]] std::uint32_t entry_count() const noexcept { return entry_count_; }
		// The bytes the header takes in the file: its fixed fields and its
		// name; 0 until the name's length is read.
		[[nodiscard]] std::uint64_t size() const noexcept { return size_; }

		// The header's fields without the name.
		static constexpr std::uint64_t kFixedSize = 32;

	private:
		std::uint32_t format_{ 0 };
		std::uint64_t size_{ 0 };
		name_type name_{};
		Version version_{};
		std::uint32_t pointer_size_{ 0 };
		std::uint32_t entry_count_{ 0 };
	};

	// Where decoding stopped: the entry (counted from 1) and the offset of its
	// type byte among the packed bytes.
	struct decode_stop
	{
		std::uint64_t entry{ 0 };
		std::uint64_t offset{ 0 };
		std::uint8_t type{ 0 };
	};

	// What a damaged file's message names: its size, its header, and where
	// its entries stopped being readable.
	struct file_facts
	{
		std::uint64_t size{ 0 };
		std::uint64_t header_size{ 0 };      // 0: the file ends before its name's length
		std::uint32_t entry_count{ 0 };
		std::optional<decode_stop> stop{};   // none when the entries were never decoded
	};

	// What the failure messages are filled with.
	struct failure_context
	{
		std::optional<std::string> path{};   // UTF-8
		Version game_version{};
		std::uint32_t format_read{ 0 };
		Version file_version{};
		bool steam{ false };
		std::uint64_t id{ 0 };
		file_facts file{};
	};

	// The text shown for a failure `outcome` (not status::ok).
	[[nodiscard]] std::string failure_message(status outcome, const failure_context& context);
}
