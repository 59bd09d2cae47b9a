#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <utility>

#include <spdlog/spdlog.h>

namespace SFSE::log
{
	// The host's log folder: Documents\My Games\Starfield\SFSE\Logs, or no value
	// when the Documents folder cannot be found.
	[[nodiscard]] std::optional<std::filesystem::path> log_directory();

	// Installs the logger "global" on "<plug-in name>.log" in the log folder as
	// the default logger: the file emptied, level and flush level info, lines
	// "[hh:mm:ss.mmm] [tid  ] [L] message" ended by CRLF, each line also sent to
	// an attached debugger. Without a folder, or when the file cannot be opened,
	// an error line goes to the current default logger, which stays in place.
	void init();

	namespace detail
	{
		[[nodiscard]] inline spdlog::source_loc to_source_loc(const std::source_location& location) noexcept
		{
			return { location.file_name(), static_cast<int>(location.line()), location.function_name() };
		}

		template <spdlog::level::level_enum Level, class... Args>
		struct log_call
		{
			log_call(fmt::format_string<Args...> format, Args&&... args,
				const std::source_location& location = std::source_location::current())
			{
				spdlog::default_logger_raw()->log(to_source_loc(location), Level, format, std::forward<Args>(args)...);
			}
		};
	}

	// Log calls that attach their call site: SFSE::log::info("{} v{}", name, version);
#define SFSE_LOG_LEVEL_CALL(name, enumerator)                                            \
	template <class... Args>                                                             \
	struct name : detail::log_call<spdlog::level::enumerator, Args...>                   \
	{                                                                                    \
		using detail::log_call<spdlog::level::enumerator, Args...>::log_call;            \
	};                                                                                   \
	template <class... Args>                                                             \
	name(fmt::format_string<Args...>, Args&&...) -> name<Args...>;

	SFSE_LOG_LEVEL_CALL(trace, trace)
	SFSE_LOG_LEVEL_CALL(debug, debug)
	SFSE_LOG_LEVEL_CALL(info, info)
	SFSE_LOG_LEVEL_CALL(warn, warn)
	SFSE_LOG_LEVEL_CALL(error, err)
	SFSE_LOG_LEVEL_CALL(critical, critical)

#undef SFSE_LOG_LEVEL_CALL
}
