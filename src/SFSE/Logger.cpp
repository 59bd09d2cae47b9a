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
			log_file_sink(HANDLE file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
			log_file_sink(const log_file_sink&) = delete;
			log_file_sink& operator=(const log_file_sink&) = delete;
			~log_file_sink() override { close(); }

			// Closes the file, so that this start can open it anew; lines
			// logged meanwhile are not written.
			void let_go()
			{
				const std::lock_guard lock(mutex_);
				close();
			}

			// Opens the file let go of again, to write on after its last line.
			void take_back()
			{
				const std::lock_guard lock(mutex_);
				if (file_ == INVALID_HANDLE_VALUE) {
					file_ = ::CreateFileW(common::LongPathForm(path_.native()).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
						nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
				}
			}

		protected:
			void sink_it_(const spdlog::details::log_msg& message) override
			{
				if (file_ == INVALID_HANDLE_VALUE) {
					return;
				}
				const auto& text = formatted(message);
				DWORD written = 0;
				::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
			}

		private:
			void close()
			{
				if (file_ != INVALID_HANDLE_VALUE) {
					::CloseHandle(file_);
					file_ = INVALID_HANDLE_VALUE;
				}
			}

			HANDLE file_;
			std::filesystem::path path_;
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

		// A log file of this start's own, or why it has none.
		struct log_file
		{
			HANDLE handle{ INVALID_HANDLE_VALUE };
			std::filesystem::path path;
			std::string failure;  // the error line, when there is no handle
		};

		// The first log this start can have alone, with its path; a log that
		// another running start holds is passed over for the next name beside it.
		log_file open_log_file(const std::filesystem::path& directory)
		{
			std::error_code ignored;  // a folder that cannot be made fails the open below
			std::filesystem::create_directories(common::LongPathForm(directory.native()), ignored);
			std::filesystem::path path;
			opened_log log;
			for (int number = 1; number <= kLogFileNames; ++number) {
				const auto wide = Utf8ToWide(LogFileName(GetPluginName(), number));
				if (!wide) {
					return { .handle = INVALID_HANDLE_VALUE, .path = {}, .failure = "failed to convert the log file name to UTF-16" };
				}
				path = directory / *wide;
				log = open_for_this_start(path);
				if (log.error != ERROR_SHARING_VIOLATION) {
					break;
				}
			}
			if (log.file == INVALID_HANDLE_VALUE) {
				return { .handle = INVALID_HANDLE_VALUE,
					.path = path,
					.failure = fmt::format(
						"failed to open log file {}: system error {}", common::Utf8ForMessage(path.native()), log.error) };
			}
			return { .handle = log.file, .path = path, .failure = {} };
		}

		std::shared_ptr<spdlog::logger> make_global_logger(const log_file& file)
		{
			std::shared_ptr<log_file_sink> file_sink;
			try {
				file_sink = std::make_shared<log_file_sink>(file.handle, file.path);
			} catch (...) {
				::CloseHandle(file.handle);
				throw;
			}
			spdlog::sinks_init_list sinks{ file_sink, std::make_shared<attached_debugger_sink>() };
			auto logger = std::make_shared<spdlog::logger>(std::string(kLoggerName), sinks);
			logger->set_level(spdlog::level::info);
			logger->flush_on(spdlog::level::info);
			return logger;
		}

		// The file of the log this start set up before, if the default logger is still that one.
		std::shared_ptr<log_file_sink> own_log()
		{
			const auto logger = spdlog::default_logger();
			if (logger->name() != kLoggerName || logger->sinks().empty()) {
				return nullptr;
			}
			return std::dynamic_pointer_cast<log_file_sink>(logger->sinks().front());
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
		// A start that sets up its log again lets go of the log it has, so that
		// it empties that log rather than take it for another start's; when it
		// gets no log, it keeps the one it had.
		const auto own = own_log();
		if (own) {
			own->let_go();
		}
		auto log = open_log_file(*directory);
		if (log.handle == INVALID_HANDLE_VALUE) {
			if (own) {
				own->take_back();
			}
			error("{}", log.failure);
			return;
		}
		try {
			spdlog::set_default_logger(make_global_logger(log));
		} catch (const std::exception& failure) {
			if (own) {
				own->take_back();
			}
			error("failed to set up the log file {}: {}", common::Utf8ForMessage(log.path.native()), failure.what());
			return;
		}
		spdlog::set_pattern(std::string(kPattern));
	}
}
