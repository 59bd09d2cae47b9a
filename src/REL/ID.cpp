#include "REL/ID.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "REL/Database.h"
#include "REL/Module.h"
#include "REL/ReportFailure.h"
#include "REL/SharedTable.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

namespace REL::database
{
	void report_failure(status outcome, const failure_context& context, const std::source_location& location)
	{
		SFSE::ReportFatalError(failure_message(outcome, context), location);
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
			file_path_ = path;
			format_ = header.format();
			const auto narrow_name = database::mapping_name(version, static_cast<std::int32_t>(runtime_platform));
			const auto name = SFSE::Utf8ToWide(narrow_name);
			if (!name) {
				fail(database::status::map_name_failed);
			}
			take_table(stream, header, { narrow_name, *name });
		} catch (const std::ios_base::failure&) {
			fail(database::status::stream_failure);
		}
		return true;
	}

	void IDDatabase::take_table(database::istream_t& stream, const database::header_t& header, const table_name& name)
	{
		const auto count = header.entry_count();
		const database::table_lock lock(name.wide);
		if (!lock.held()) {
			database::report_failure(database::status::mapping_failed, {});
		}
		auto found = database::open_shared_table(mapping_, name.wide, count);
		// The packed entries are read only by a module that decodes them.
		if (found != database::shared_table::complete &&
			database::check_entry_count(header, stream.remaining()) != database::status::ok) {
			throw std::ios_base::failure("the address library holds fewer bytes than entries");
		}
		if (found == database::shared_table::absent) {
			switch (mapping_.create_named(name.wide, database::shared_table_size(count))) {
			case database::shared_map_t::create_result::created:
				fill_view(stream, header);
				database::publish_table(mapping_, count);
				return;
			case database::shared_map_t::create_result::existed:
				// Made meanwhile by a module that does not take the lock.
				found = database::open_shared_table(mapping_, name.wide, count);
				break;
			case database::shared_map_t::create_result::failed:
				database::report_failure(database::status::mapping_failed, {});
			}
		}
		if (found == database::shared_table::complete) {
			use_view(count);
			return;
		}
		own_table_warning_ = database::own_table_warning(found, name.narrow, count);
		if (!mapping_.create_unnamed(database::table_size(count))) {
			database::report_failure(database::status::mapping_failed, {});
		}
		fill_view(stream, header);
	}

	void IDDatabase::use_view(std::uint32_t count) noexcept
	{
		table_ = static_cast<database::entry_t*>(mapping_.data());
		count_ = count;
	}

	void IDDatabase::fill_view(database::istream_t& stream, const database::header_t& header)
	{
		use_view(header.entry_count());
		unpack_file(stream, header);
		database::sort_by_id({ table_, static_cast<std::size_t>(count_) });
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
