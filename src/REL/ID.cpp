/*
 * Turns ids into run-time addresses by searching a table of id and offset pairs. The first call of
 * instance() finds the address library file and loads it under a lock; later calls take the loaded
 * database without locking. Loading checks the header, then either adopts a table that is already
 * filled under a shared name or decodes and sorts the file's entries into a mapping. The address()
 * methods at the end add the game module's base to the offset found. Failures are gathered into a
 * context and end in report_failure.
 */
#include "REL/ID.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "REL/Database.h"
#include "REL/Module.h"
#include "REL/ReportFailure.h"
#include "REL/SharedTable.h"
#include "common/DirectoryNames.h"
#include "common/ModuleFileName.h"
#include "common/ReportFatalError.h"
#include "common/SameDirectory.h"
#include "common/TextConversion.h"

namespace REL::database
{
	// Callers are written as if this does not return: id2offset, for one, reads through its entry
	// pointer right after reporting that the pointer is null.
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
			// Set once the database is complete. Readers that see true skip the lock, so nothing
			// may change the database after that.
			std::atomic<bool> loaded{ false };
			IDDatabase database;
		};
		// Created on first use, so that it is ready for callers from other static initialisers.
		process_database& process()
		{
			static process_database state;
			return state;
		}

		std::filesystem::path plugin_folder_below(const std::filesystem::path& folder)
		{
			return folder / common::NarrowPathToWide(kPluginFolder).value();
		}

		// A start whose current directory is not the game's folder looks for
		// the file under the wrong folder: the message says so. Its last line
		// says what to do about the cause that holds: with the file in place
		// in the game's own folder, to start the game from there; otherwise,
		// which file to get and where it goes.
		std::string missing_file_message(
			const std::filesystem::path& path, const std::filesystem::path& started_in, Version version)
		{
			const auto shown = SFSE::WideToUtf8(path.native()).value_or(std::string(database::kUnknownFileName));
			auto message = fmt::format("Failed to find address library file: \n{}", shown);
			// When the module's file name cannot be had, this is empty: the advice then falls back
			// to the folder the game was started in, and the remark about a wrong start folder is
			// left out.
			const auto game_folder = std::filesystem::path(common::ModuleFileName(nullptr).value_or(L"")).parent_path();
			const auto own_plugins = plugin_folder_below(game_folder.empty() ? started_in : game_folder);
			if (!game_folder.empty() && !common::SameDirectory(started_in.native(), game_folder.native())) {
				message += fmt::format("\nThe game was started in {} and not in its own folder {}.",
					common::Utf8ForMessage(started_in.native()), common::Utf8ForMessage(game_folder.native()));
				// The overload taking an error code does not throw, so a folder that cannot be
				// examined counts as one without the file and the message goes on to the general
				// advice.
				std::error_code unknown;
				if (std::filesystem::exists(own_plugins / path.filename(), unknown)) {
					return message + fmt::format(
						"\nStart the game in its own folder: set the shortcut's or mod manager's Start in to {}. {} is "
						"already in place in {}.",
						common::Utf8ForMessage(game_folder.native()), common::Utf8ForMessage(path.filename().native()),
						common::Utf8ForMessage(own_plugins.native()));
				}
				message += " A shortcut's or mod manager's \"Start in\" must be the game folder.";
			}
			message += fmt::format(
				"\nGet {}, the address library for game version {} ({} build), from its page on Nexus Mods, and put "
				"it into {}.",
				common::Utf8ForMessage(path.filename().native()), version.to_string("."), platform_name(runtime_platform),
				common::Utf8ForMessage(own_plugins.native()));
			return message;
		}

		// Reads the header's packed entries and decodes them into `table`;
		// `stop` tells where decoding stopped, if it did.
		database::status decode_entries(database::istream_t& stream, const database::header_t& header,
			std::span<database::entry_t> table, std::optional<database::decode_stop>& stop,
			database::table_shape* shape = nullptr)
		{
			const auto packed = database::read_packed(stream, header);
			database::decode_stop where;
			const auto outcome = database::decode(packed, header.pointer_size(), table, &where, shape);
			// `stop` is set on failure only, so an empty one tells the message that decoding was
			// never reached or went through.
			if (outcome != database::status::ok) {
				stop = where;
			}
			return outcome;
		}

		// Whether the file can hold its packed entries. Asked only by a module
		// that decodes them, before it sets memory aside for them.
		database::status check_entries(database::istream_t& stream, const database::header_t& header)
		{
			// For example, a header that counts 1000 entries with 600 bytes left is refused, since
			// each entry takes at least one byte.
			return database::check_entry_count(header, stream.remaining());
		}

		// Decodes and sorts the file's entries into `table`.
		database::status fill(database::istream_t& stream, const database::header_t& header,
			std::span<database::entry_t> table, std::optional<database::decode_stop>& stop)
		{
			database::table_shape shape;
			const auto outcome = decode_entries(stream, header, table, stop, &shape);
			// The sort relies on `shape` describing the whole table, which holds only when every
			// entry was decoded. After a failure the table is left partly written and unsorted.
			if (outcome == database::status::ok) {
				database::sort_by_id(table, shape);
			}
			return outcome;
		}
	}

	IDDatabase::IDDatabase() noexcept = default;
	IDDatabase::~IDDatabase() = default;

	// Defined here, where shared_map_t is a complete type: deleting an incomplete one would not
	// run its destructor properly.
	void IDDatabase::mapping_deleter::operator()(database::shared_map_t* mapping) const noexcept
	{
		delete mapping;
	}

	IDDatabase& IDDatabase::instance()
	{
		auto& state = process();
		if (state.loaded.load(std::memory_order_acquire)) {
			return state.database;
		}
		const std::lock_guard guard(state.lock);
		// Asked again under the lock, because another thread may have finished loading while this
		// one waited for it.
		if (!state.loaded.load(std::memory_order_acquire)) {
			// Nothing called from here to the store below may call instance(): the mutex is held
			// and is not recursive. If loading throws, `loaded` stays false and the next caller
			// tries again.
			const auto version = Module::game().version();
			const auto path = addresslib_filename();
			state.database.load_file(path, version, running_platform());
			// The release store pairs with the acquire load above, so a thread that reads true
			// also sees the table pointer and count written by load_file.
			state.loaded.store(true, std::memory_order_release);
		}
		return state.database;
	}

	std::wstring IDDatabase::addresslib_filename()
	{
		const auto version = Module::game().version();
		// The runtime's current_path() loses a folder longer than MAX_PATH.
		const std::filesystem::path directory = common::CurrentDirectory().value_or(L".");
		auto path = plugin_folder_below(directory) /
			common::NarrowPathToWide(fmt::format("versionlib-{}", version.to_string("-"))).value();
		detect_runtime_platform();
		if (runtime_platform != Platform::steam) {
			// Appends to the file name without a path separator: a platform whose value is 2 ends
			// the name in "-2.bin", while steam has no number.
			path += L"-" + std::to_wstring(static_cast<std::int32_t>(runtime_platform));
		}
		path += L".bin";
		if (!std::filesystem::exists(path)) {
			SFSE::ReportFatalError(missing_file_message(path, directory, version));
		}
		return path.native();
	}

	bool IDDatabase::load_file(std::wstring_view path, Version version, Platform platform, bool)
	{
		database::failure_context context{
			.path = SFSE::WideToUtf8(path), .game_version = version, .steam = platform == Platform::steam
		};
		database::header_t header;
		std::optional<database::decode_stop> stop;
		// The header is captured by reference and read at the moment of failure, so fields not yet
		// read show their defaults. The default argument is evaluated at each call, which makes
		// the reported location that of the failing check.
		const auto fail = [&](database::status outcome, const std::source_location& location = std::source_location::current()) {
			context.format_read = header.format();
			context.file_version = header.version();
			context.file.header_size = header.size();
			context.file.entry_count = header.entry_count();
			context.file.stop = stop;
			database::report_failure(outcome, context, location);
		};

		database::istream_t stream(std::filesystem::path(path), std::ios_base::in | std::ios_base::binary);
		if (!stream.is_open()) {
			fail(database::status::open_failed);
		}
		try {
			// Must be taken before the header is read, while the bytes remaining are still the
			// whole file.
			context.file.size = stream.remaining();
			if (const auto outcome = header.read(stream); outcome != database::status::ok) {
				fail(outcome);
			}
			if (header.version() != version) {
				fail(database::status::version_mismatch);
			}
			file_path_ = path;
			format_ = header.format();
			if (const auto outcome = take_table(stream, header, version, platform, stop); outcome != database::status::ok) {
				fail(outcome);
			}
		} catch (const std::ios_base::failure&) {
			// A read that comes up short throws past take_table, whose shared_table is destroyed
			// on the way. `stop` is still empty then, as reading comes before decoding.
			fail(database::status::stream_failure);
		}
		return true;
	}

	// The origin decides between three ways: `made` means this module fills the shared table and
	// publishes it, `own` means it fills a private unnamed mapping, and anything else means the
	// shared table is used as it stands, without reading the file's entries.
	database::status IDDatabase::take_table(database::istream_t& stream, const database::header_t& header,
		Version version, Platform platform, std::optional<database::decode_stop>& stop)
	{
		const auto count = header.entry_count();
		const auto narrow_name = database::shared_table_name(version, platform);
		const auto name = SFSE::Utf8ToWide(narrow_name);
		if (!name) {
			return database::status::map_name_failed;
		}
		// Kept in a member because table_ goes on pointing into mapped memory after this method
		// returns.
		mapping_.reset(new database::shared_map_t);
		database::table_origin origin;
		{
			// Every failure below is reported by the caller, once the lock is released.
			database::shared_table shared(*mapping_, *name, count);
			origin = shared.origin();
			if (origin.source != database::table_source::own) {
				use_view(shared.table(), count);
			}
			if (origin.source == database::table_source::made) {
				auto outcome = check_entries(stream, header);
				if (outcome == database::status::ok) {
					outcome = fill(stream, header, { table_, count }, stop);
				}
				if (outcome != database::status::ok) {
					return outcome;
				}
				// Comes last, after decoding and sorting, since a module that finds the table
				// published uses it without checking or sorting it. A failure above returns
				// without publishing.
				shared.publish();
			}
		}
		table_origin_ = database::table_origin_line(origin, narrow_name, count);
		own_table_warning_ = database::own_table_warning(origin, narrow_name);
		if (origin.source != database::table_source::own) {
			return database::status::ok;
		}
		// The stream still stands just after the header here, as only the `made` branch reads on
		// from it.
		if (const auto outcome = check_entries(stream, header); outcome != database::status::ok) {
			return outcome;
		}
		if (!mapping_->create_unnamed(database::table_size(count))) {
			return database::status::mapping_failed;
		}
		use_view(mapping_->data(), count);
		return fill(stream, header, { table_, count }, stop);
	}

	// Only points at the memory and does not own it; `view` must hold room for `count` entries,
	// since table() spans exactly that many.
	void IDDatabase::use_view(void* view, std::uint32_t count) noexcept
	{
		table_ = static_cast<database::entry_t*>(view);
		count_ = count;
	}

	// Decodes into the table already in use, so use_view must have set it for this header's count.
	// Unlike fill, it leaves the entries in the file's order.
	bool IDDatabase::unpack_file(database::istream_t& stream, const database::header_t& header, bool)
	{
		std::optional<database::decode_stop> stop;
		const auto outcome = decode_entries(stream, header, { table_, static_cast<std::size_t>(count_) }, stop);
		if (outcome == database::status::stream_failure) {
			// Raised as the exception that a short read throws, so a caller meets a truncated file
			// in one form, whether reading or decoding finds it.
			throw std::ios_base::failure("the address library ends inside its packed entries");
		}
		if (outcome != database::status::ok) {
			database::report_failure(outcome,
				{ .file = { .header_size = header.size(), .entry_count = header.entry_count(), .stop = stop } });
		}
		return true;
	}

	std::span<const database::entry_t> IDDatabase::table() const noexcept
	{
		return { table_, static_cast<std::size_t>(count_) };
	}

	std::uint64_t IDDatabase::id2offset(std::uint64_t id) const
	{
		const auto* entry = database::find(table(), id);
		if (entry == nullptr) {
			database::report_failure(database::status::id_not_found, { .id = id });
		}
		return entry->offset;
	}

	// With a base of 0x140000000 and an offset of 0x1000, this gives 0x140001000. The first call
	// in the process may load the whole database.
	std::uintptr_t AddressID::address() const
	{
		const auto base = Module::game().base();
		const auto offset = IDDatabase::instance().id2offset(id_);
		return base + static_cast<std::uintptr_t>(offset);
	}

	std::uintptr_t Site::address() const
	{
		// Searches the table once and keeps the sum; threads arriving meanwhile wait for it. If
		// the lookup throws, the flag stays unset and a later call tries again.
		std::call_once(resolved_, [this] { address_ = id_.address() + displacement_; });
		return address_;
	}
}
