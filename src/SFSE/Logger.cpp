#include "SFSE/Logger.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <windows.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "SFSE/API.h"
#include "common/DirectoryNames.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

namespace SFSE::log
{
	namespace
	{
		constexpr std::wstring_view kLogFolder = L"My Games\\Starfield\\SFSE\\Logs";
		constexpr std::string_view kPattern = "[%T.%e] [%=5t] [%L] %v";
		constexpr std::string_view kLoggerName = "global";
		// How many names beside one another a start tries for its log.
		constexpr int kLogFileNames = 9;

		// The longest record a sink formats without allocating: the fatal
		// report's longest text, with the line's time, thread and level.
		constexpr std::size_t kRecordRoom = kFatalReportBytes + 128;

		// The record with its message cut to the fatal report's longest text,
		// after a whole character.
		spdlog::details::log_msg cut_to_room(const spdlog::details::log_msg& message)
		{
			auto cut = message;
			cut.payload = common::CutToWholeCharacters(std::string_view(message.payload.data(), message.payload.size()), kFatalReportBytes);
			return cut;
		}

		// Formats each record into room set aside when the sink is made, so that
		// the fatal report also reaches the sinks when no memory is left: a
		// longer record then keeps as much of its message as the room holds.
		class reserved_room_sink : public spdlog::sinks::base_sink<std::mutex>
		{
		protected:
			reserved_room_sink() { formatted_.reserve(kRecordRoom + 1); }

			spdlog::memory_buf_t& formatted(const spdlog::details::log_msg& message)
			{
				formatted_.clear();
				try {
					formatter_->format(message, formatted_);
				} catch (const std::bad_alloc&) {
					formatted_.clear();
					formatter_->format(cut_to_room(message), formatted_);
				}
				return formatted_;
			}

			void flush_() override {}

		private:
			spdlog::memory_buf_t formatted_;
		};

		// Writes straight to the file: nothing is buffered, so every line is in
		// the file when the call that wrote it returns.
		class log_file_sink final : public reserved_room_sink
		{
		public:
			explicit log_file_sink(HANDLE file) : file_(file) {}
			log_file_sink(const log_file_sink&) = delete;
			log_file_sink& operator=(const log_file_sink&) = delete;
			~log_file_sink() override { ::CloseHandle(file_); }

		protected:
			void sink_it_(const spdlog::details::log_msg& message) override
			{
				const auto& text = formatted(message);
				DWORD written = 0;
				::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
			}

		private:
			HANDLE file_;
		};

		// Writes only while a debugger is attached to the process.
		class attached_debugger_sink final : public reserved_room_sink
		{
		protected:
			void sink_it_(const spdlog::details::log_msg& message) override
			{
				if (::IsDebuggerPresent()) {
					auto& text = formatted(message);
					text.push_back('\0');
					::OutputDebugStringA(text.data());
				}
			}
		};

		// A log opened for this start alone, or the system's error code.
		struct opened_log
		{
			HANDLE file{ INVALID_HANDLE_VALUE };
			DWORD error{ ERROR_SUCCESS };
		};

		// Others may read the log while this start writes it, but no other start
		// may write it: a log that a running start holds refuses with a sharing
		// violation, and one that an ended start left is emptied.
		opened_log open_for_this_start(const std::filesystem::path& path)
		{
			const HANDLE file = ::CreateFileW(common::LongPathForm(path.native()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
				CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
			return { file, file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS };
		}

		// The first log this start can have alone, with its path; a log that
		// another running start holds is passed over for the next name beside it.
		std::optional<std::pair<HANDLE, std::filesystem::path>> open_log_file(const std::filesystem::path& directory)
		{
			std::error_code ignored;  // a folder that cannot be made fails the open below
			std::filesystem::create_directories(common::LongPathForm(directory.native()), ignored);
			std::filesystem::path path;
			opened_log log;
			for (int number = 1; number <= kLogFileNames; ++number) {
				const auto wide = Utf8ToWide(LogFileName(GetPluginName(), number));
				if (!wide) {
					error("failed to convert the log file name to UTF-16");
					return std::nullopt;
				}
				path = directory / *wide;
				log = open_for_this_start(path);
				if (log.error != ERROR_SHARING_VIOLATION) {
					break;
				}
			}
			if (log.file == INVALID_HANDLE_VALUE) {
				error("failed to open log file {}: system error {}", common::Utf8ForMessage(path.native()), log.error);
				return std::nullopt;
			}
			return std::pair{ log.file, path };
		}

		std::shared_ptr<spdlog::logger> make_global_logger(HANDLE file)
		{
			std::shared_ptr<log_file_sink> file_sink;
			try {
				file_sink = std::make_shared<log_file_sink>(file);
			} catch (...) {
				::CloseHandle(file);
				throw;
			}
			spdlog::sinks_init_list sinks{ file_sink, std::make_shared<attached_debugger_sink>() };
			auto logger = std::make_shared<spdlog::logger>(std::string(kLoggerName), sinks);
			logger->set_level(spdlog::level::info);
			logger->flush_on(spdlog::level::info);
			return logger;
		}

		// A start that sets up its log again lets go of the log it has, so that
		// it empties that log rather than take it for another start's.
		void let_go_of_own_log()
		{
			if (spdlog::default_logger()->name() == kLoggerName) {
				spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stdout_color_sink_mt>()));
			}
		}
	}

	std::string LogFileName(std::string_view pluginName, int number)
	{
		return number == 1 ? fmt::format("{}.log", pluginName) : fmt::format("{}-{}.log", pluginName, number);
	}

	std::optional<std::filesystem::path> log_directory()
	{
		const auto documents = common::DocumentsFolder();
		if (!documents) {
			error("failed to get known folder path");
			return std::nullopt;
		}
		return std::filesystem::path(*documents) / kLogFolder;
	}

	void init()
	{
		const auto directory = log_directory();
		if (!directory) {
			return;
		}
		let_go_of_own_log();
		const auto log = open_log_file(*directory);
		if (!log) {
			return;
		}
		try {
			spdlog::set_default_logger(make_global_logger(log->first));
		} catch (const std::exception& failure) {
			error("failed to set up the log file {}: {}", common::Utf8ForMessage(log->second.native()), failure.what());
			return;
		}
		spdlog::set_pattern(std::string(kPattern));
	}
}
