#include "SFSE/Logger.h"

#include <exception>
#include <memory>
#include <string>

#include <windows.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/msvc_sink.h>

#include "SFSE/API.h"
#include "common/DirectoryNames.h"
#include "common/TextConversion.h"

namespace SFSE::log
{
	namespace
	{
		constexpr std::wstring_view kLogFolder = L"My Games\\Starfield\\SFSE\\Logs";
		constexpr std::string_view kPattern = "[%T.%e] [%=5t] [%L] %v";

		// The library's debugger-output sink writes whether or not anyone listens.
		class attached_debugger_sink final : public spdlog::sinks::msvc_sink_mt
		{
		protected:
			void sink_it_(const spdlog::details::log_msg& message) override
			{
				if (::IsDebuggerPresent()) {
					spdlog::sinks::msvc_sink_mt::sink_it_(message);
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
			constexpr bool truncate = true;
			spdlog::sinks_init_list sinks{
				std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.native(), truncate),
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
		const auto documents = DocumentsFolder();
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
			error("failed to open log file {}: {}", Utf8ForMessage(path->native()), failure.what());
			return;
		}
		spdlog::set_pattern(std::string(kPattern));
	}
}
