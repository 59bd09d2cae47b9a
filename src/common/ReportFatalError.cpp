#include "common/ReportFatalError.h"

#include <algorithm>
#include <array>
#include <span>

#include <windows.h>

#include <psapi.h>

#include <fmt/format.h>

#include "common/LogCalls.h"
#include "common/SourcePath.h"
#include "common/TextConversion.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

// Nothing on the report's path allocates: it also reports running out of
// memory. Texts are built in buffers on the stack, small enough for any thread.
namespace SFSE
{
	namespace
	{
		// A longer box text is cut; the log record carries the whole message
		// while memory is left, and as much of it as the box holds when none is.
		constexpr std::size_t kBoxTextBytes = kFatalReportBytes;
		constexpr std::size_t kSourcePathBytes = 1024;
		constexpr wchar_t kEncodingError[] = L"<character encoding error>";

		struct BoxTextBuffers
		{
			std::array<char, kSourcePathBytes> source_path;
			std::array<char, kBoxTextBytes + 1> narrow;  // one more: whether the text is longer
			std::array<wchar_t, kBoxTextBytes + 1> wide;
		};

		const wchar_t* BoxText(std::string_view message, const std::source_location& location, BoxTextBuffers& buffers) noexcept
		{
			auto path = common::ShortSourcePath(location.file_name(), buffers.source_path);
			if (path.size() == buffers.source_path.size()) {
				path = path.substr(0, common::WholeUtf8Length(path));
			}
			const auto written = fmt::format_to_n(
				buffers.narrow.data(), buffers.narrow.size(), "{}({}): {}", path, location.line(), message);
			const auto text = common::CutToWholeCharacters(
				std::string_view(buffers.narrow.data(), std::min(written.size, buffers.narrow.size())), kBoxTextBytes);
			const auto units = Utf8ToWide(text, std::span(buffers.wide).first(kBoxTextBytes));
			if (!units) {
				return kEncodingError;
			}
			buffers.wide[*units] = L'\0';
			return buffers.wide.data();
		}

		// The file name of the module this code is linked into (the plug-in, not
		// the game) without its folder; null when the system gives none.
		const wchar_t* Caption(std::span<wchar_t, MAX_PATH> name) noexcept
		{
			const auto self = reinterpret_cast<HMODULE>(&__ImageBase);
			const DWORD length = ::K32GetModuleBaseNameW(::GetCurrentProcess(), self, name.data(), MAX_PATH);
			return length == 0 ? nullptr : name.data();
		}

		// The plug-in's sinks write a record of up to kFatalReportBytes without
		// allocating, and a longer one cut to that; whatever else fails on the
		// way (the built-in logger before them, out of memory) must not keep the
		// box back.
		void LogCritical(std::string_view message, const std::source_location& location) noexcept
		{
			try {
				spdlog::default_logger_raw()->log(log::detail::to_source_loc(location), spdlog::level::critical, message);
			} catch (...) {
				// The log is the lesser half of the report.
			}
		}
	}

	void ReportFatalError(std::string_view message, const std::source_location& location) noexcept
	{
		BoxTextBuffers buffers;
		const wchar_t* text = BoxText(message, location, buffers);
		std::array<wchar_t, MAX_PATH> caption_buffer;
		const wchar_t* caption = Caption(caption_buffer);
		LogCritical(message, location);
		::MessageBoxW(nullptr, text, caption, 0);
		::TerminateProcess(::GetCurrentProcess(), 1);
		// Terminating the own process does not come back; should it ever, this
		// thread must still not return into code that just failed.
		for (;;) {
			::Sleep(INFINITE);
		}
	}
}
