#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "REL/Module.h"
#include "REL/Version.h"

namespace REL::database
{
	struct entry_t;
	class istream_t;
	class header_t;
	class shared_map_t;
	struct decode_stop;
	enum class status;
}

namespace REL
{
	// The address library: address IDs to offsets from the game's base, decoded
	// once into a shared mapping that the modules built on this layer use.
	class IDDatabase
	{
	public:
		IDDatabase() noexcept;
		IDDatabase(const IDDatabase&) = delete;
		IDDatabase& operator=(const IDDatabase&) = delete;
		~IDDatabase();

		// The process-wide instance, loaded from addresslib_filename() on first use.
		[[nodiscard]] static IDDatabase& instance();

		// <current directory>\Data\SFSE\Plugins\versionlib-<game version with '-'>[-1].bin
		// ("-1" on the Microsoft Store build). Ends the process when nothing exists there.
		[[nodiscard]] static std::wstring addresslib_filename();

		// Loads the file at `path`, which must carry `version`, for the game's
		// store build `platform`: attaches to the shared table when another
		// module has published it, decodes and sorts the file into it when there
		// is none, and otherwise decodes a table of its own (see
		// own_table_warning). Every failure ends the process, after the shared
		// table's lock is released. `flag` has no effect.
		bool load_file(std::wstring_view path, Version version, Platform platform, bool flag = false);

		// Decodes the table's entry count of packed entries (the header's, as
		// load_file sets the table up) from `stream` into the table.
		// Every failure ends the process. `flag` has no effect.
		bool unpack_file(database::istream_t& stream, const database::header_t& header, bool flag = false);

		// The offset of `id`; ends the process when the table does not hold it.
		[[nodiscard]] std::uint64_t id2offset(std::uint64_t id) const;

		// Sorted by id; read only.
		[[nodiscard]] std::span<const database::entry_t> table() const noexcept;
		// The file loaded, its format and its entry count.
		[[nodiscard]] const std::wstring& file_path() const noexcept { return file_path_; }
		[[nodiscard]] std::uint32_t format() const noexcept { return format_; }
		[[nodiscard]] std::uint64_t entry_count() const noexcept { return count_; }

		// How this module got its table (made the shared one, attached to it, or
		// made its own and why), and why the table is its own (empty when it is
		// shared). For the log, which is set up after the load.
		[[nodiscard]] std::string_view table_origin() const noexcept { return table_origin_; }
		[[nodiscard]] std::string_view own_table_warning() const noexcept { return own_table_warning_; }

	private:
		struct mapping_deleter
		{
			void operator()(database::shared_map_t* mapping) const noexcept;
		};

		// Fills the table from the file: the shared one when it can be had,
		// else one of this module's own. Returns what to report, if anything;
		// `stop` tells where the entries could not be decoded.
		[[nodiscard]] database::status take_table(database::istream_t& stream, const database::header_t& header,
			Version version, Platform platform, std::optional<database::decode_stop>& stop);
		void use_view(void* view, std::uint32_t count) noexcept;

		std::unique_ptr<database::shared_map_t, mapping_deleter> mapping_;
		database::entry_t* table_{ nullptr };
		std::uint64_t count_{ 0 };
		std::uint32_t format_{ 0 };
		std::wstring file_path_;
		std::string table_origin_;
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
