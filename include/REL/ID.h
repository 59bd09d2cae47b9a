#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>

#include "REL/Version.h"

namespace REL::database
{
	// The only address library format this loader reads.
	inline constexpr std::uint32_t kFormatVersion = 2;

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

	private:
		std::uint32_t format_{ 0 };
		name_type name_{};
		Version version_{};
		std::uint32_t pointer_size_{ 0 };
		std::uint32_t entry_count_{ 0 };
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
	};

	// The text shown for a failure `outcome` (not status::ok).
	[[nodiscard]] std::string failure_message(status outcome, const failure_context& context);

	// "SFSEShared-Offsets-v{format}-{game version with '-'}-{platform number}".
	[[nodiscard]] std::string mapping_name(Version game_version, std::int32_t platform);

	// A named shared memory mapping and one read-write view of it from offset 0.
	class shared_map_t
	{
	public:
		shared_map_t() noexcept = default;
		shared_map_t(const shared_map_t&) = delete;
		shared_map_t& operator=(const shared_map_t&) = delete;
		~shared_map_t() { close(); }

		// Maps `size` bytes of the mapping named `name`, if there is one.
		[[nodiscard]] bool open_existing(std::wstring_view name, std::uint64_t size) noexcept;
		// Maps `size` bytes of the mapping named `name`, creating it (backed by
		// the paging file, `size` bytes) when there is none.
		[[nodiscard]] bool open_or_create(std::wstring_view name, std::uint64_t size) noexcept;
		void close() noexcept;

		[[nodiscard]] void* data() const noexcept { return view_; }

	private:
		void* mapping_{ nullptr };
		void* view_{ nullptr };
	};
}

namespace REL
{
	// The address library: address IDs to offsets from the game's base, decoded
	// once per process into a shared mapping that every module of the process uses.
	class IDDatabase
	{
	public:
		IDDatabase() noexcept = default;
		IDDatabase(const IDDatabase&) = delete;
		IDDatabase& operator=(const IDDatabase&) = delete;

		// The process-wide instance, loaded from addresslib_filename() on first use.
		[[nodiscard]] static IDDatabase& instance();

		// <current directory>\Data\SFSE\Plugins\versionlib-<game version with '-'>[-1].bin
		// ("-1" on the Microsoft Store build). Ends the process when nothing exists there.
		[[nodiscard]] static std::wstring addresslib_filename();

		// Loads the file at `path`, which must carry `version`: attaches to the
		// shared table when another module has published it, else decodes and
		// sorts the file into it. Every failure ends the process. `flag` has no effect.
		bool load_file(std::wstring_view path, Version version, bool flag = false);

		// Decodes the table's entry count of packed entries (the header's, as
		// load_file sets the table up) from `stream` into the table.
		// Every failure ends the process. `flag` has no effect.
		bool unpack_file(database::istream_t& stream, const database::header_t& header, bool flag = false);

		// The offset of `id`; ends the process when the table does not hold it.
		[[nodiscard]] std::uint64_t id2offset(std::uint64_t id) const;

		// Sorted by id; read only.
		[[nodiscard]] std::span<const database::entry_t> table() const noexcept { return { table_, count_ }; }

	private:
		void use_view(std::uint32_t count) noexcept;

		database::shared_map_t mapping_;
		database::entry_t* table_{ nullptr };
		std::uint64_t count_{ 0 };
	};

	class AddressID
	{
	public:
		constexpr explicit AddressID(std::uint64_t id) noexcept :
			id_(id)
		{}

		[[nodiscard]] constexpr std::uint64_t id() const noexcept { return id_; }
		// The game's base plus the offset; loads the address library on first use.
		[[nodiscard]] std::uintptr_t address() const;

	private:
		std::uint64_t id_;
	};

	// A patch site: an address ID plus a displacement, resolved the first time
	// address() is called (by one thread; others wait) and never again.
	// Keep sites as constant-initialised process-wide objects:
	//   constinit REL::Site kSaveFolderSite{ REL::AddressID(123456), 0x2A };
	//   write_5branch(kSaveFolderSite.address(), ...);
	class Site
	{
	public:
		constexpr Site(AddressID id, std::size_t displacement) noexcept :
			id_(id),
			displacement_(displacement)
		{}
		Site(const Site&) = delete;
		Site& operator=(const Site&) = delete;

		[[nodiscard]] constexpr AddressID id() const noexcept { return id_; }
		[[nodiscard]] constexpr std::size_t displacement() const noexcept { return displacement_; }
		[[nodiscard]] std::uintptr_t address() const;

	private:
		AddressID id_;
		std::size_t displacement_;
		mutable std::once_flag resolved_;
		mutable std::uintptr_t address_{ 0 };
	};
}
