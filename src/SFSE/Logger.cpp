#include "SFSE/Logger.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include <windows.h>

#include <spdlog/details/file_helper.h>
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

		class log_file_sink final : public reserved_room_sink
		{
		public:
			explicit log_file_sink(const spdlog::filename_t& path)
			{
				constexpr bool truncate = true;
				file_.open(path, truncate);
			}

		protected:
			void sink_it_(const spdlog::details::log_msg& message) override { file_.write(formatted(message)); }
			void flush_() override { file_.flush(); }

		private:
			spdlog::details::file_helper file_;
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

		// The plug-in name is UTF-8 text of the version record.
		std::optional<std::filesystem::path> log_file_path(const std::filesystem::path& directory)
		{
			const auto name = fmt::format("{}.log", GetPluginName());
			const auto wide = Utf8ToWide(name);
			if (!wide) {
				return std::nullopt;
			}
			return directory / *wide;
		}

		std::shared_ptr<spdlog::logger> make_global_logger(const std::filesystem::path& path)
		{
			spdlog::sinks_init_list sinks{
				std::make_shared<log_file_sink>(path.native()),
				std::make_shared<attached_debugger_sink>(),
			};
			auto logger = std::make_shared<spdlog::logger>("global", sinks);
			logger->set_level(spdlog::level::info);
			logger->flush_on(spdlog::level::info);
			return logger;
		}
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
		const auto path = log_file_path(*directory);
		if (!path) {
			error("failed to convert the log file name to UTF-16");
			return;
		}
		try {
			spdlog::set_default_logger(make_global_logger(*path));
		} catch (const std::exception& failure) {
			error("failed to open log file {}: {}", common::Utf8ForMessage(path->native()), failure.what());
			return;
		}
		spdlog::set_pattern(std::string(kPattern));
	}
}
