#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "REL/DatabaseFormat.h"
#include "REL/ID.h"

// The decoded table as the modules of a session share it. The named mapping
// starts with the table, laid out as every module reads it, and ends with a
// marker of ours. A module takes a named lock beside the mapping before it
// opens it, and holds it while it creates and fills it; the marker is written
// last, so a table without it was never finished.
namespace REL::database
{
	struct table_marker
	{
		std::uint64_t state{ 0 };
		std::uint64_t count{ 0 };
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

	// What a module finds under the mapping's name.
	enum class shared_table
	{
		complete,      // marked complete, with the module's own entry count
		absent,
		too_small,     // cannot hold the table and the marker
		incomplete,    // no marker: its creator has not finished, or failed
		other_count    // marked complete for another entry count
	};

	[[nodiscard]] constexpr shared_table judge(const table_marker& marker, std::uint32_t count) noexcept
	{
		if (marker.state != kTableComplete) {
			return shared_table::incomplete;
		}
		return marker.count == count ? shared_table::complete : shared_table::other_count;
	}

	// The warning line of a module that does not use what it found (not
	// complete or absent) under `name`, for a file of `count` entries.
	[[nodiscard]] std::string own_table_warning(shared_table found, std::string_view name, std::uint32_t count);

	// The named lock beside the mapping `mapping_name`, held for the object's
	// life. A lock left by a process that ended while holding it is taken over.
	class table_lock
	{
	public:
		explicit table_lock(std::wstring_view mapping_name);
		table_lock(const table_lock&) = delete;
		table_lock& operator=(const table_lock&) = delete;
		~table_lock();

		[[nodiscard]] bool held() const noexcept { return held_; }

	private:
		void* mutex_{ nullptr };
		bool held_{ false };
	};

	// Under the lock: maps the table named `name` with its marker and judges it.
	// `map` holds the view only when the result is shared_table::complete.
	[[nodiscard]] shared_table open_shared_table(shared_map_t& map, std::wstring_view name, std::uint32_t count);

	// Marks the table in `map` (filled and sorted, with `count` entries) complete.
	void publish_table(const shared_map_t& map, std::uint32_t count) noexcept;
}
