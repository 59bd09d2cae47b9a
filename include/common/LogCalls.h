#pragma once

#include <source_location>
#include <utility>

#include <spdlog/spdlog.h>

// Writing log lines, for every layer: each call goes to the library's default
// logger and attaches its call site. SFSE::log::init (SFSE/Logger.h) installs
// the plug-in's logger; before that the library's built-in one takes the lines.
// The calls keep the framework's names, SFSE::log::, though they live in
// common: the other helpers here are common::.
namespace SFSE::log
{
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
