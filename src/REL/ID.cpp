#include "REL/ID.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include <windows.h>

#include <fmt/format.h>

#include "REL/Database.h"
#include "REL/Module.h"
#include "REL/ReportFailure.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

namespace REL::database
{
	void report_failure(status outcome, const failure_context& context, const std::source_location& location) noexcept
	{
		SFSE::ReportFatalError(failure_message(outcome, context), location);
	}

	namespace
	{
		constexpr DWORD high32(std::uint64_t value) noexcept { return static_cast<DWORD>(value >> 32); }
		constexpr DWORD low32(std::uint64_t value) noexcept { return static_cast<DWORD>(value & 0xFFFFFFFF); }
	}

	bool shared_map_t::open_existing(std::wstring_view name, std::uint64_t size) noexcept
	{
		close();
		mapping_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, std::wstring(name).c_str());
		if (mapping_ == nullptr) {
			close();
			return false;
		}
		view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
		if (view_ == nullptr) {
			close();
			return false;
		}
		return true;
	}

	bool shared_map_t::open_or_create(std::wstring_view name, std::uint64_t size) noexcept
	{
		close();
		const std::wstring text(name);
		mapping_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, text.c_str());
		if (mapping_ == nullptr) {
			mapping_ = ::CreateFileMappingW(
				INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high32(size), low32(size), text.c_str());
			if (mapping_ == nullptr) {
				return false;
			}
		}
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
}

namespace REL
{
	namespace
	{
		constexpr std::string_view kPluginFolder = "Data\\SFSE\\Plugins";

		struct process_database
		{
			std::mutex lock;
			std::atomic<bool> loaded{ false };
			IDDatabase database;
		};
		// Created on first use, so that it is ready for callers from other static initialisers.
		process_database& process()
		{
			static process_database state;
			return state;
		}

		bool running_on_steam() noexcept
		{
			return runtime_platform == Platform::steam;
		}
	}

	IDDatabase& IDDatabase::instance()
	{
		auto& state = process();
		if (state.loaded.load(std::memory_order_acquire)) {
			return state.database;
		}
		const std::lock_guard guard(state.lock);
		if (!state.loaded.load(std::memory_order_acquire)) {
			const auto version = Module::game().version();
			const auto path = addresslib_filename();
			state.database.load_file(path, version);
			state.loaded.store(true, std::memory_order_release);
		}
		return state.database;
	}

	std::wstring IDDatabase::addresslib_filename()
	{
		const auto version = Module::game().version();
		auto path = std::filesystem::current_path();
		path /= SFSE::NarrowPathToWide(fmt::format("{}\\versionlib-{}", kPluginFolder, version.to_string("-"))).value();
		detect_runtime_platform();
		if (!running_on_steam()) {
			path += L"-" + std::to_wstring(static_cast<std::int32_t>(runtime_platform));
		}
		path += L".bin";
		if (!std::filesystem::exists(path)) {
			const auto shown = SFSE::WideToUtf8(path.native()).value_or("<unknown filename>");
			SFSE::ReportFatalError(fmt::format("Failed to find address library file: \n{}", shown));
		}
		return path.native();
	}

	bool IDDatabase::load_file(std::wstring_view path, Version version, bool)
	{
		database::failure_context context{ .path = SFSE::WideToUtf8(path), .game_version = version };
		database::header_t header;
		const auto fail = [&](database::status outcome, const std::source_location& location = std::source_location::current()) {
			context.format_read = header.format();
			context.file_version = header.version();
			context.steam = running_on_steam();
			database::report_failure(outcome, context, location);
		};

		database::istream_t stream(std::filesystem::path(path), std::ios_base::in | std::ios_base::binary);
		if (!stream.is_open()) {
			fail(database::status::open_failed);
		}
		try {
			if (const auto outcome = header.read(stream); outcome != database::status::ok) {
				fail(outcome);
			}
			if (header.version() != version) {
				fail(database::status::version_mismatch);
			}
			const auto name = SFSE::Utf8ToWide(database::mapping_name(version, static_cast<std::int32_t>(runtime_platform)));
			if (!name) {
				fail(database::status::map_name_failed);
			}
			const std::uint64_t size = std::uint64_t{ header.entry_count() } * sizeof(database::entry_t);
			if (mapping_.open_existing(*name, size)) {
				use_view(header.entry_count());
				return true;
			}
			if (const auto outcome = database::check_entry_count(header, stream.remaining()); outcome != database::status::ok) {
				fail(outcome);
			}
			if (!mapping_.open_or_create(*name, size)) {
				fail(database::status::mapping_failed);
			}
			use_view(header.entry_count());
			unpack_file(stream, header);
			database::sort_by_id({ table_, static_cast<std::size_t>(count_) });
		} catch (const std::ios_base::failure&) {
			fail(database::status::stream_failure);
		}
		return true;
	}

	void IDDatabase::use_view(std::uint32_t count) noexcept
	{
		table_ = static_cast<database::entry_t*>(mapping_.data());
		count_ = count;
	}

	bool IDDatabase::unpack_file(database::istream_t& stream, const database::header_t& header, bool)
	{
		const auto packed = database::read_packed(stream, header);
		const auto outcome = database::decode(packed, header.pointer_size(), { table_, static_cast<std::size_t>(count_) });
		if (outcome == database::status::stream_failure) {
			throw std::ios_base::failure("the address library ends inside its packed entries");
		}
		if (outcome != database::status::ok) {
			database::report_failure(outcome, {});
		}
		return true;
	}

	std::uint64_t IDDatabase::id2offset(std::uint64_t id) const
	{
		const auto* entry = database::find(table(), id);
		if (entry == nullptr) {
			database::report_failure(database::status::id_not_found, { .id = id });
		}
		return entry->offset;
	}

	std::uintptr_t AddressID::address() const
	{
		const auto base = Module::game().base();
		const auto offset = IDDatabase::instance().id2offset(id_);
		return base + static_cast<std::uintptr_t>(offset);
	}

	std::uintptr_t Site::address() const
	{
		std::call_once(resolved_, [this] { address_ = id_.address() + displacement_; });
		return address_;
	}
}
