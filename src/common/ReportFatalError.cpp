#include "common/ReportFatalError.h"

#include <filesystem>
#include <optional>
#include <string>

#include <windows.h>

#include <fmt/format.h>

#include "common/LogCalls.h"
#include "common/ModuleFileName.h"
#include "common/ShortPath.h"
#include "common/TextConversion.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace SFSE
{
	namespace
	{
		std::wstring BoxText(std::string_view message, const std::source_location& location)
		{
			const auto text = fmt::format("{}({}): {}", ShortSourcePath(location.file_name()), location.line(), message);
			auto wide = Utf8ToWide(text);
			if (!wide || wide->empty()) {
				return L"<character encoding error>";
			}
			return std::move(*wide);
		}

		std::optional<std::wstring> Caption()
		{
			// The module this code is linked into: the plug-in, not the game.
			const auto name = ModuleFileName(&__ImageBase);
			if (!name) {
				return std::nullopt;
			}
			return std::filesystem::path(*name).filename().wstring();
		}
	}

	void ReportFatalError(std::string_view message, const std::source_location& location) noexcept
	{
		const auto text = BoxText(message, location);
		const auto caption = Caption();
		spdlog::default_logger_raw()->log(log::detail::to_source_loc(location), spdlog::level::critical, "{}", message);
		::MessageBoxW(nullptr, text.c_str(), caption ? caption->c_str() : nullptr, 0);
		::TerminateProcess(::GetCurrentProcess(), 1);
		// Terminating the own process does not come back; should it ever, this
		// thread must still not return into code that just failed.
		for (;;) {
			::Sleep(INFINITE);
		}
	}
}
