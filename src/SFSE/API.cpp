#include "SFSE/API.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include <windows.h>

#include <fmt/format.h>

#include "REL/ID.h"
#include "REL/Module.h"
#include "common/ExceptionPool.h"
#include "common/MessageTexts.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace SFSE
{
	namespace detail
	{
		HostState& HostState::get() noexcept
		{
			static HostState state{};
			return state;
		}
	}

	std::string_view GetPluginName() noexcept { return detail::HostState::get().pluginName; }
	REL::Version GetPluginVersion() noexcept { return detail::HostState::get().pluginVersion; }
	PluginHandle GetPluginHandle() noexcept { return detail::HostState::get().pluginHandle; }
	const MessagingInterface* GetMessagingInterface() noexcept { return detail::HostState::get().messagingInterface; }
	const TrampolineInterface* GetTrampolineInterface() noexcept { return detail::HostState::get().trampolineInterface; }

	namespace
	{
		// The text of a fixed-size field: up to its first NUL, never past its end.
		template <std::size_t N>
		std::string_view FieldText(const char (&field)[N]) noexcept
		{
			return { field, ::strnlen(field, N) };
		}

		// The plug-in's own export, looked up in the module this code is linked into.
		const PluginVersionRecord* OwnVersionRecord() noexcept
		{
			const auto self = reinterpret_cast<HMODULE>(&__ImageBase);
			const auto address = reinterpret_cast<const void*>(::GetProcAddress(self, "SFSEPlugin_Version"));
			return static_cast<const PluginVersionRecord*>(address);
		}

		void ReadIdentity(detail::HostState& state) noexcept
		{
			const auto* record = OwnVersionRecord();
			if (record == nullptr) {
				return;
			}
			state.pluginName = FieldText(record->pluginName);
			state.pluginAuthor = FieldText(record->author);
			state.pluginVersion = REL::Version::from_packed(record->pluginVersion);
		}

		void QueryHost(detail::HostState& state, const LoadInterface* loadInterface)
		{
			state.pluginHandle = loadInterface->getPluginHandle();
			state.messagingInterface = detail::QueryInterface<MessagingInterface>(loadInterface, MessagingInterface::kId);
			state.trampolineInterface =
				detail::QueryInterface<TrampolineInterface>(loadInterface, TrampolineInterface::kId);
			state.menuInterface = detail::QueryInterface<MenuInterface>(loadInterface, MenuInterface::kId);
			state.taskInterface = detail::QueryInterface<TaskInterface>(loadInterface, TaskInterface::kId);
		}

		void RunInitCallbacks(detail::HostState& state)
		{
			// Taken out first: the list is empty, its storage released, while they run.
			const auto callbacks = std::exchange(state.initCallbacks, {});
			for (const auto& callback : callbacks) {
				callback();
			}
		}

		// What a modder asks first about a report: which game, then which
		// address library. The game comes first, so that the log names it also
		// when its address library fails.
		void LogGame(const REL::Module& game)
		{
			log::info("Game {} ({} build)", game.version(), REL::platform_name(REL::running_platform()));
		}

		void LogAddressLibrary(const REL::IDDatabase& library)
		{
			const auto file = std::filesystem::path(library.file_path()).filename();
			log::info("Address library {} (format {}, {} entries)", common::Utf8ForMessage(file.native()), library.format(),
				library.entry_count());
		}

		// The log comes first, so that a failure to read the game or its address
		// library ends this start's log rather than leaving an earlier one.
		void InitUnderLock(detail::HostState& state, const LoadInterface* loadInterface)
		{
			const std::scoped_lock guard(state.lock);
			common::PrepareExceptionPool();
			ReadIdentity(state);
			log::init();
			log::info("{} v{}", state.pluginName, state.pluginVersion);
			if (loadInterface == nullptr) {
				ReportFatalError(fmt::format("interface is null\n{}", common::kUpdateTheScriptExtender));
			}
			LogGame(REL::Module::game());
			const auto& library = REL::IDDatabase::instance();
			LogAddressLibrary(library);
			log::info("{}", library.table_origin());
			if (const auto warning = library.own_table_warning(); !warning.empty()) {
				log::warn("{}", warning);
			}
			if (state.initialised) {
				return;
			}
			QueryHost(state, loadInterface);
			state.initialised = true;
			RunInitCallbacks(state);
		}
	}

	void Init(const LoadInterface* loadInterface, [[maybe_unused]] bool setUpLogging) noexcept
	{
		try {
			InitUnderLock(detail::HostState::get(), loadInterface);
		} catch (...) {
			ReportCaughtException("plug-in start-up failed");
		}
	}

	void ReportCaughtException(std::string_view failed, const std::source_location& location) noexcept
	{
		// Formatted in a buffer of its own: the exception may be std::bad_alloc,
		// and nothing on the way to the box may allocate.
		std::array<char, 1024> text;
		const auto describe = [&](std::string_view reason, std::string_view what_to_do) {
			const auto written = fmt::format_to_n(text.data(), text.size(), "{}: {}\n{}", failed, reason, what_to_do);
			return std::string_view(text.data(), std::min(written.size, text.size()));
		};
		std::string_view message;
		try {
			throw;
		} catch (const std::bad_alloc& error) {
			message = describe(error.what(), common::kCloseOtherPrograms);
		} catch (const std::exception& error) {
			message = describe(error.what(), common::kReportWithLog);
		} catch (...) {
			message = describe("an unknown exception", common::kReportWithLog);
		}
		ReportFatalError(message, location);
	}
}
