/*
 * Lets the modules of a session share one decoded table through a named memory mapping, with a
 * named mutex to settle who creates it. A shared_table first tries to attach without the lock;
 * failing that, it takes the lock, looks again and creates the mapping if there is none. The
 * caller then fills a created table and publishes it, which sets the mark that other modules look
 * for. Each failure is recorded as an origin with a reason, from which the log texts are made, and
 * leaves the module to decode its own table.
 */
#include "REL/SharedTable.h"

#include <atomic>

#include <windows.h>

#include <fmt/format.h>

#include "common/SystemMemory.h"

namespace REL::database
{
	namespace
	{
		// Mutexes and mappings share one namespace of system objects, so the lock cannot have the
		// mapping's own name.
		constexpr std::wstring_view kLockSuffix = L"-Lock";

		// The system takes a mapping's size in two halves: 0x100000010 is passed as 1 and 0x10.
		constexpr DWORD high32(std::uint64_t value) noexcept { return static_cast<DWORD>(value >> 32); }
		constexpr DWORD low32(std::uint64_t value) noexcept { return static_cast<DWORD>(value & 0xFFFFFFFF); }

		// The marker's place follows from the count alone: with 16-byte entries, 1000 of them put
		// it at byte 16000. The view must be known to span that count before the marker is read.
		table_marker* marker_of(const shared_map_t& map, std::uint32_t count) noexcept
		{
			return reinterpret_cast<table_marker*>(static_cast<std::byte*>(map.data()) + table_size(count));
		}

		// Gives the end of a sentence whose subject is the table's name; both callers put the name
		// before it.
		std::string reason_text(const table_origin& origin)
		{
			switch (origin.reason) {
			case own_table_reason::unmarked:
				return "was found without this loader's completion mark";
			case own_table_reason::other_count:
				return fmt::format("was made for another entry count (its mapping holds {} bytes)", origin.mapped_size);
			case own_table_reason::lock_timed_out:
				return fmt::format("was still locked by another module after {} seconds", kTableLockWait.count() / 1000);
			case own_table_reason::lock_failed:
				return fmt::format("could not be locked (system error {})", origin.system_error);
			case own_table_reason::mapping_unavailable:
				return fmt::format("could not be opened or made (system error {})", origin.system_error);
			case own_table_reason::none:
				break;
			}
			return "was not used";
		}
	}

	std::string shared_table_name(Version game_version, Platform platform)
	{
		// The platform goes in as its number, so renumbering the enum would change the name under
		// which modules meet.
		return fmt::format("SFSEShared-Offsets-v{}-{}-{}", kFormatVersion, game_version.to_string("-"),
			static_cast<std::int32_t>(platform));
	}

	std::string table_origin_line(const table_origin& origin, std::string_view name, std::uint32_t count)
	{
		switch (origin.source) {
		case table_source::made:
			return fmt::format("Address library: made the shared table {} ({} entries)", name, count);
		case table_source::attached:
			return fmt::format("Address library: attached to the shared table {} ({} entries)", name, count);
		case table_source::own:
			break;
		}
		return fmt::format("Address library: made a table of its own ({} entries), as the shared table {} {}", count,
			name, reason_text(origin));
	}

	std::string own_table_warning(const table_origin& origin, std::string_view name)
	{
		if (origin.source != table_source::own) {
			return {};
		}
		return fmt::format(
			"Shared address library table {} {}; this plug-in decodes a table of its own", name, reason_text(origin));
	}

	// Read-only, so that no stray write of this module reaches every module's table.
	shared_map_t::open_result shared_map_t::open_named(const std::wstring& name) noexcept
	{
		// Drops what an earlier call left mapped, so one object can be opened again, as
		// open_or_create does.
		close();
		mapping_ = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
		if (mapping_ == nullptr) {
			last_error_ = ::GetLastError();
			// Only a missing name lets the caller go on to create the mapping; any other error
			// means it should not try.
			return last_error_ == ERROR_FILE_NOT_FOUND ? open_result::absent : open_result::unavailable;
		}
		if (!map(FILE_MAP_READ, 0)) {
			fail();
			return open_result::unavailable;
		}
		return open_result::mapped;
	}

	shared_map_t::create_result shared_map_t::create_named(const std::wstring& name, std::uint64_t size) noexcept
	{
		close();
		mapping_ = ::CreateFileMappingW(
			INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high32(size), low32(size), name.c_str());
		if (mapping_ == nullptr) {
			last_error_ = ::GetLastError();
			return create_result::failed;
		}
		// For a name already in use the system returns a valid handle to the existing mapping and
		// tells so only through the last error, which must be read before another call changes it.
		if (::GetLastError() == ERROR_ALREADY_EXISTS) {
			close();
			return create_result::existed;
		}
		if (!map(FILE_MAP_READ | FILE_MAP_WRITE, size)) {
			fail();
			return create_result::failed;
		}
		return create_result::created;
	}

	bool shared_map_t::create_unnamed(std::uint64_t size) noexcept
	{
		close();
		mapping_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high32(size), low32(size), nullptr);
		// A null handle skips map(), and both failures leave through fail(), which keeps the error
		// code.
		if (mapping_ == nullptr || !map(FILE_MAP_READ | FILE_MAP_WRITE, size)) {
			fail();
			return false;
		}
		return true;
	}

	bool shared_map_t::map(std::uint32_t access, std::uint64_t size) noexcept
	{
		view_ = ::MapViewOfFile(mapping_, access, 0, 0, static_cast<SIZE_T>(size));
		if (view_ == nullptr) {
			return false;
		}
		MEMORY_BASIC_INFORMATION region{};
		// The region is counted in whole pages: 16016 bytes give 16384 with pages of 4096. If the
		// query fails on an opened mapping, the size is the 0 passed in, and fault_of_opened then
		// rejects the table.
		size_ = ::VirtualQuery(view_, &region, sizeof(region)) != 0 ? region.RegionSize : size;
		return true;
	}

	void shared_map_t::fail() noexcept
	{
		// Read before close(), whose system calls may replace the error code.
		last_error_ = ::GetLastError();
		close();
	}

	// Can be called repeatedly, since each handle is reset once released. The last error stays, so
	// that it can still be reported.
	void shared_map_t::close() noexcept
	{
		if (view_ != nullptr) {
			::UnmapViewOfFile(view_);
			view_ = nullptr;
			size_ = 0;
		}
		if (mapping_ != nullptr) {
			::CloseHandle(mapping_);
			mapping_ = nullptr;
		}
	}

	shared_table::shared_table(shared_map_t& map, const std::wstring& name, std::uint32_t count) :
		map_(map),
		count_(count)
	{
		if (attach_published(name)) {
			return;
		}
		std::wstring lock_name = name;
		lock_name += kLockSuffix;
		// Nothing from here on throws: the lock is released only by the destructor.
		take_lock(lock_name);
		// Without the lock, take_lock has already recorded why, and nothing is mapped.
		if (lock_held_) {
			open_or_create(name);
		}
	}

	shared_table::~shared_table()
	{
		// Must happen before the mutex is released, or the next holder could open the unfinished
		// table by its name. An attached or published table stays mapped in the caller's map_,
		// which outlives this object.
		if (origin_.source == table_source::made && !published_) {
			map_.close();
		}
		// A mutex belongs to the thread that waited for it, so this object must be destroyed on
		// the thread that constructed it.
		if (lock_held_) {
			::ReleaseMutex(lock_);
		}
		if (lock_ != nullptr) {
			::CloseHandle(lock_);
		}
	}

	void shared_table::take_lock(const std::wstring& lock_name) noexcept
	{
		// Asks for no initial ownership, as that request is ignored when the mutex already exists;
		// the wait below is the one way to get it.
		lock_ = ::CreateMutexW(nullptr, FALSE, lock_name.c_str());
		if (lock_ == nullptr) {
			make_own(own_table_reason::lock_failed, ::GetLastError());
			return;
		}
		// WAIT_ABANDONED: its holder ended while it held the lock. A table it
		// was making ended with it, or shows no completion mark.
		switch (::WaitForSingleObject(lock_, static_cast<DWORD>(kTableLockWait.count()))) {
		case WAIT_OBJECT_0:
		case WAIT_ABANDONED:
			lock_held_ = true;
			return;
		case WAIT_TIMEOUT:
			make_own(own_table_reason::lock_timed_out);
			return;
		default:
			make_own(own_table_reason::lock_failed, ::GetLastError());
			return;
		}
	}

	void shared_table::open_or_create(const std::wstring& name) noexcept
	{
		const auto size = shared_table_size(count_);
		// Looks again even though attach_published found nothing usable: another module may have
		// finished the table while this one waited for the lock.
		switch (map_.open_named(name)) {
		case shared_map_t::open_result::mapped:
			judge_opened();
			return;
		case shared_map_t::open_result::unavailable:
			make_own(own_table_reason::mapping_unavailable, map_.last_error());
			return;
		case shared_map_t::open_result::absent:
			break;
		}
		switch (map_.create_named(name, size)) {
		case shared_map_t::create_result::created:
			origin_ = { .source = table_source::made };
			return;
		case shared_map_t::create_result::existed:
			// Made meanwhile by a module that does not take the lock.
			if (map_.open_named(name) == shared_map_t::open_result::mapped) {
				judge_opened();
				return;
			}
			make_own(own_table_reason::mapping_unavailable, map_.last_error());
			return;
		case shared_map_t::create_result::failed:
			make_own(own_table_reason::mapping_unavailable, map_.last_error());
			return;
		}
	}

	// The mark is set last, once every entry is in place, so a table found
	// marked needs no lock. Anything else is judged again under the lock.
	bool shared_table::attach_published(const std::wstring& name) noexcept
	{
		if (map_.open_named(name) != shared_map_t::open_result::mapped) {
			return false;
		}
		if (fault_of_opened() == own_table_reason::none) {
			origin_ = { .source = table_source::attached };
			return true;
		}
		// Keeping the handle during the wait for the lock would keep an unfinished table alive
		// after its maker had closed it.
		map_.close();
		return false;
	}

	// Whether the table mapped is the one this module can attach to, and if
	// not, why. Its size is judged first: only a table of this count has its
	// marker where this module reads it.
	own_table_reason shared_table::fault_of_opened() const noexcept
	{
		// For 1000 entries 16016 bytes are needed; a view of 16384 is 368 over, less than a page
		// of 4096, and passes. A view of 20480 does not.
		if (!spans_shared_table(map_.size(), count_, common::PageSize())) {
			return own_table_reason::other_count;
		}
		// The acquire pairs with the release in publish(): whoever sees the mark also sees every
		// entry written before it.
		if (std::atomic_ref(marker_of(map_, count_)->state).load(std::memory_order_acquire) != kTableComplete) {
			return own_table_reason::unmarked;
		}
		return own_table_reason::none;
	}

	void shared_table::judge_opened() noexcept
	{
		const auto reason = fault_of_opened();
		if (reason == own_table_reason::none) {
			origin_ = { .source = table_source::attached };
			return;
		}
		// Taken before close(), which sets the size to 0.
		const auto mapped = map_.size();
		map_.close();
		make_own(reason, 0, mapped);
	}

	void shared_table::make_own(own_table_reason reason, std::uint32_t system_error, std::uint64_t mapped_size) noexcept
	{
		origin_ = { .source = table_source::own, .reason = reason, .system_error = system_error, .mapped_size = mapped_size };
	}

	// Only for a table whose origin is `made`: an attached view is read-only, and writing the
	// marker there would fault.
	void shared_table::publish() noexcept
	{
		auto* marker = marker_of(map_, count_);
		marker->count = count_;
		std::atomic_ref(marker->state).store(kTableComplete, std::memory_order_release);
		// Keeps the destructor from closing the mapping.
		published_ = true;
	}
}
