#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "REL/DatabaseFormat.h"
#include "REL/Version.h"

namespace REL::database
{
	// A shared memory mapping, named or of this module's own, and one
	// read-write view of it from offset 0.
	class shared_map_t
	{
	public:
		enum class open_result
		{
			mapped,
			absent,     // no mapping of the name
			too_small   // a mapping of the name that does not hold the size asked for
		};

		enum class create_result
		{
			created,
			existed,    // a mapping of the name was there already; nothing is mapped
			failed
		};

		shared_map_t() noexcept = default;
		shared_map_t(const shared_map_t&) = delete;
		shared_map_t& operator=(const shared_map_t&) = delete;
		~shared_map_t() { close(); }

		// Maps `size` bytes of the mapping named `name`, if there is one.
		[[nodiscard]] open_result open_named(std::wstring_view name, std::uint64_t size);
		// Creates the mapping `name` of `size` bytes, backed by the paging file, and maps it.
		[[nodiscard]] create_result create_named(std::wstring_view name, std::uint64_t size);
		// Creates a mapping of `size` bytes that no other module can open, and maps it.
		[[nodiscard]] bool create_unnamed(std::uint64_t size) noexcept;
		void close() noexcept;

		[[nodiscard]] void* data() const noexcept { return view_; }

	private:
		[[nodiscard]] bool map(std::uint64_t size) noexcept;

		void* mapping_{ nullptr };
		void* view_{ nullptr };
	};
}

namespace REL
{
	// The address library: address IDs to offsets from the game's base, decoded
	// once into a shared mapping that the modules built on this layer use.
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
		// shared table when another module has published it complete, decodes
		// and sorts the file into it when there is none, and otherwise decodes a
		// table of its own (see own_table_warning). Every failure ends the
		// process. `flag` has no effect.
		bool load_file(std::wstring_view path, Version version, bool flag = false);

		// Decodes the table's entry count of packed entries (the header's, as
		// load_file sets the table up) from `stream` into the table.
		// Every failure ends the process. `flag` has no effect.
		bool unpack_file(database::istream_t& stream, const database::header_t& header, bool flag = false);

		// The offset of `id`; ends the process when the table does not hold it.
		[[nodiscard]] std::uint64_t id2offset(std::uint64_t id) const;

		// Sorted by id; read only.
		[[nodiscard]] std::span<const database::entry_t> table() const noexcept { return { table_, count_ }; }

		// The file the table was loaded from, its format and its number of entries.
		[[nodiscard]] std::wstring_view file_path() const noexcept { return file_path_; }
		[[nodiscard]] std::uint32_t format() const noexcept { return format_; }
		[[nodiscard]] std::uint64_t entry_count() const noexcept { return count_; }

		// Why the table is this module's own rather than the shared one; empty
		// when it is shared. For the log, which is set up after the load.
		[[nodiscard]] std::string_view own_table_warning() const noexcept { return own_table_warning_; }

	private:
		struct table_name
		{
			std::string_view narrow;
			std::wstring_view wide;
		};

		// Under the mapping's lock: the shared table when it is complete for this
		// file; a new shared table decoded here when there is none; otherwise a
		// table of this module's own.
		void take_table(database::istream_t& stream, const database::header_t& header, const table_name& name);
		void use_view(std::uint32_t count) noexcept;
		// Decodes and sorts the file's entries into the mapped view.
		void fill_view(database::istream_t& stream, const database::header_t& header);

		database::shared_map_t mapping_;
		database::entry_t* table_{ nullptr };
		std::uint64_t count_{ 0 };
		std::wstring file_path_;
		std::uint32_t format_{ 0 };
		std::string own_table_warning_;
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
