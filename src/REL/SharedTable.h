#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "REL/DatabaseFormat.h"
#include "REL/Module.h"

// The decoded table as the modules of a session share it. The named mapping
// starts with the table, laid out as every module reads it, and ends with a
// marker of ours. A module takes a named lock beside the mapping, for a
// bounded time, and holds it only while it creates, fills and marks the table
// or attaches to it; the marker is written last, so a table without it was
// never finished by this loader.
namespace REL::database
{
	// "SFSEShared-Offsets-v{format}-{game version with '-'}-{platform number}".
	[[nodiscard]] std::string shared_table_name(Version game_version, Platform platform);

	// How long a module waits for another to finish the shared table before it
	// decodes a table of its own. Filling a table of a million entries takes
	// well under 100 ms.
	inline constexpr std::chrono::milliseconds kTableLockWait{ 5000 };

	// A shared memory mapping, named or of this module's own, and one view of
	// it from offset 0: read-only when it was opened, read-write when made.
	class shared_map_t
	{
	public:
		enum class open_result
		{
			mapped,
			absent,       // no mapping of the name
			unavailable   // one of the name that cannot be opened or mapped
		};

		enum class create_result
		{
			created,
			existed,      // a mapping of the name was there already; nothing is mapped
			failed
		};

		shared_map_t() noexcept = default;
		shared_map_t(const shared_map_t&) = delete;
		shared_map_t& operator=(const shared_map_t&) = delete;
		~shared_map_t() { close(); }

		// Maps the whole of the mapping named `name`, if there is one, read-only.
		[[nodiscard]] open_result open_named(const std::wstring& name) noexcept;
		// Creates the mapping `name` of `size` bytes, backed by the paging file, and maps it.
		[[nodiscard]] create_result create_named(const std::wstring& name, std::uint64_t size) noexcept;
		// Creates a mapping of `size` bytes that no other module can open, and maps it.
		[[nodiscard]] bool create_unnamed(std::uint64_t size) noexcept;
		void close() noexcept;

		[[nodiscard]] void* data() const noexcept { return view_; }
		// The bytes the view spans: the mapping's size, rounded up to whole pages.
		[[nodiscard]] std::uint64_t size() const noexcept { return size_; }
		// The system's error code of the last open or create that did not map.
		[[nodiscard]] std::uint32_t last_error() const noexcept { return last_error_; }

	private:
		// `size` bytes, or the whole mapping for 0.
		[[nodiscard]] bool map(std::uint32_t access, std::uint64_t size) noexcept;
		void fail() noexcept;

		void* mapping_{ nullptr };
		void* view_{ nullptr };
		std::uint64_t size_{ 0 };
		std::uint32_t last_error_{ 0 };
	};

	struct table_marker
	{
		std::uint64_t state{ 0 };
		std::uint64_t count{ 0 };  // the creator's entry count, kept for whoever inspects the mapping
	};

	// "COMPLETE" in little-endian bytes: the zeros of a fresh mapping never read as it.
	inline constexpr std::uint64_t kTableComplete = 0x4554454C504D4F43;

	[[nodiscard]] constexpr std::uint64_t table_size(std::uint32_t count) noexcept
	{
		return std::uint64_t{ count } * sizeof(entry_t);
	}

	[[nodiscard]] constexpr std::uint64_t shared_table_size(std::uint32_t count) noexcept
	{
		return table_size(count) + sizeof(table_marker);
	}

	// True when a view of `mapped` bytes, whole pages of `page` bytes, is what
	// a mapping made for `count` entries spans. The layout and the name are the
	// same for every count: only the size tells another count apart.
	[[nodiscard]] constexpr bool spans_shared_table(std::uint64_t mapped, std::uint32_t count, std::uint64_t page) noexcept
	{
		const auto needed = shared_table_size(count);
		return mapped >= needed && mapped - needed < page;
	}

	// How a module got its table.
	enum class table_source
	{
		made,       // created the shared table, filled and marked it
		attached,   // found the shared table marked complete
		own         // decodes a table of its own; own_table_reason says why
	};

	enum class own_table_reason
	{
		none,
		unmarked,           // a table of the name without this loader's completion mark
		other_count,        // a table of the name whose size is that of another entry count
		lock_timed_out,     // another module held the lock for all of kTableLockWait
		lock_failed,        // the lock could not be opened or waited for
		mapping_unavailable // the named mapping could not be opened or made
	};

	struct table_origin
	{
		table_source source{ table_source::own };
		own_table_reason reason{ own_table_reason::none };
		std::uint32_t system_error{ 0 };  // for lock_failed and mapping_unavailable
		std::uint64_t mapped_size{ 0 };   // of a table of the name found and not used
	};

	// The info line that says how the table was got, and for a table of the
	// module's own the warning (empty otherwise).
	[[nodiscard]] std::string table_origin_line(const table_origin& origin, std::string_view name, std::uint32_t count);
	[[nodiscard]] std::string own_table_warning(const table_origin& origin, std::string_view name);

	// The shared table named `name`, for a file of `count` entries, as one
	// module meets it: constructing it attaches to a table marked complete, else
	// takes the lock (for at most kTableLockWait) and attaches to the table or
	// creates it. When it was created, the caller
	// fills table() and calls publish(). Destroying it releases the lock; a
	// table created and not published is closed first, so that no module finds
	// it half filled.
	class shared_table
	{
	public:
		shared_table(shared_map_t& map, const std::wstring& name, std::uint32_t count);
		shared_table(const shared_table&) = delete;
		shared_table& operator=(const shared_table&) = delete;
		~shared_table();

		// made: the lock is held and the view awaits its entries; attached: the
		// view holds the table; own: nothing is mapped.
		[[nodiscard]] const table_origin& origin() const noexcept { return origin_; }
		[[nodiscard]] entry_t* table() const noexcept { return static_cast<entry_t*>(map_.data()); }
		// Marks the filled and sorted table complete.
		void publish() noexcept;

	private:
		bool attach_published(const std::wstring& name) noexcept;
		[[nodiscard]] own_table_reason fault_of_opened() const noexcept;
		void take_lock(const std::wstring& lock_name) noexcept;
		void open_or_create(const std::wstring& name) noexcept;
		void judge_opened() noexcept;
		void make_own(own_table_reason reason, std::uint32_t system_error = 0, std::uint64_t mapped_size = 0) noexcept;

		shared_map_t& map_;
		std::uint32_t count_;
		void* lock_{ nullptr };
		bool lock_held_{ false };
		bool published_{ false };
		table_origin origin_{};
	};
}
