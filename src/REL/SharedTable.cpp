#include "REL/SharedTable.h"

#include <atomic>

#include <windows.h>

#include <fmt/format.h>

namespace REL::database
{
	namespace
	{
		constexpr std::wstring_view kLockSuffix = L"-Lock";

		constexpr DWORD high32(std::uint64_t value) noexcept { return static_cast<DWORD>(value >> 32); }
		constexpr DWORD low32(std::uint64_t value) noexcept { return static_cast<DWORD>(value & 0xFFFFFFFF); }

		table_marker* marker_of(const shared_map_t& map, std::uint32_t count) noexcept
		{
			return reinterpret_cast<table_marker*>(static_cast<std::byte*>(map.data()) + table_size(count));
		}
	}

	shared_map_t::open_result shared_map_t::open_named(std::wstring_view name, std::uint64_t size)
	{
		close();
		mapping_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, std::wstring(name).c_str());
		if (mapping_ == nullptr) {
			return open_result::absent;
		}
		if (!map(size)) {
			close();
			return open_result::too_small;
		}
		return open_result::mapped;
	}

	shared_map_t::create_result shared_map_t::create_named(std::wstring_view name, std::uint64_t size)
	{
		close();
		mapping_ = ::CreateFileMappingW(
			INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high32(size), low32(size), std::wstring(name).c_str());
		if (mapping_ == nullptr) {
			return create_result::failed;
		}
		if (::GetLastError() == ERROR_ALREADY_EXISTS) {
			close();
			return create_result::existed;
		}
		if (!map(size)) {
			close();
			return create_result::failed;
		}
		return create_result::created;
	}

	bool shared_map_t::create_unnamed(std::uint64_t size) noexcept
	{
		close();
		mapping_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high32(size), low32(size), nullptr);
		if (mapping_ == nullptr || !map(size)) {
			close();
			return false;
		}
		return true;
	}

	bool shared_map_t::map(std::uint64_t size) noexcept
	{
		view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
		return view_ != nullptr;
	}

	void shared_map_t::close() noexcept
	{
		if (view_ != nullptr) {
			::UnmapViewOfFile(view_);
			view_ = nullptr;
		}
		if (mapping_ != nullptr) {
			::CloseHandle(mapping_);
			mapping_ = nullptr;
		}
	}

	std::string own_table_warning(shared_table found, std::string_view name, std::uint32_t count)
	{
		std::string reason;
		switch (found) {
		case shared_table::too_small:
			reason = fmt::format("is too small for {} entries", count);
			break;
		case shared_table::incomplete:
			reason = "is not marked complete";
			break;
		case shared_table::other_count:
			reason = fmt::format("is marked complete for another entry count than the file's {}", count);
			break;
		case shared_table::complete:
		case shared_table::absent:
			return {};
		}
		return fmt::format("Shared address library table {} {}; this plug-in decodes a table of its own", name, reason);
	}

	table_lock::table_lock(std::wstring_view mapping_name)
	{
		std::wstring name(mapping_name);
		name += kLockSuffix;
		mutex_ = ::CreateMutexW(nullptr, FALSE, name.c_str());
		if (mutex_ == nullptr) {
			return;
		}
		// WAIT_ABANDONED: its holder ended without a marker, which the table shows.
		const DWORD result = ::WaitForSingleObject(mutex_, INFINITE);
		held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
	}

	table_lock::~table_lock()
	{
		if (held_) {
			::ReleaseMutex(mutex_);
		}
		if (mutex_ != nullptr) {
			::CloseHandle(mutex_);
		}
	}

	shared_table open_shared_table(shared_map_t& map, std::wstring_view name, std::uint32_t count)
	{
		switch (map.open_named(name, shared_table_size(count))) {
		case shared_map_t::open_result::absent:
			return shared_table::absent;
		case shared_map_t::open_result::too_small:
			return shared_table::too_small;
		case shared_map_t::open_result::mapped:
			break;
		}
		auto* marker = marker_of(map, count);
		const table_marker seen{ std::atomic_ref(marker->state).load(std::memory_order_acquire), marker->count };
		const auto found = judge(seen, count);
		if (found != shared_table::complete) {
			map.close();
		}
		return found;
	}

	void publish_table(const shared_map_t& map, std::uint32_t count) noexcept
	{
		auto* marker = marker_of(map, count);
		marker->count = count;
		std::atomic_ref(marker->state).store(kTableComplete, std::memory_order_release);
	}
}
