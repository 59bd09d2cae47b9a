/*
 * Converts text between UTF-16 and a narrow code page: UTF-8 for general text, the process's file
 * API code page for paths. The allocating functions go through ToWide or ToNarrow, which call the
 * system converter twice, once to measure and once to fill. The span overload of Utf8ToWide writes
 * straight into the caller's buffer instead. A converter result of 0 becomes an empty optional.
 */
#include "common/TextConversion.h"

#include <windows.h>

namespace
{
	std::optional<std::wstring> ToWide(UINT codePage, std::string_view text)
	{
		const auto length = static_cast<int>(text.size());
		const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
		if (needed == 0) {
			return std::nullopt;
		}
		std::wstring wide(static_cast<std::size_t>(needed), L'\0');
		if (::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed) == 0) {
			return std::nullopt;
		}
		return wide;
	}

	std::optional<std::string> ToNarrow(UINT codePage, std::wstring_view text)
	{
		const auto length = static_cast<int>(text.size());
		const int needed = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
		if (needed == 0) {
			return std::nullopt;
		}
		std::string narrow(static_cast<std::size_t>(needed), '\0');
		if (::WideCharToMultiByte(codePage, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr) == 0) {
			return std::nullopt;
		}
		return narrow;
	}

	UINT FileSystemCodePage() noexcept
	{
		// SetFileApisToOEM can switch the process's narrow file functions, so the page is asked
		// for at each conversion.
		return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
	}
}

namespace SFSE
{
	std::optional<std::wstring> Utf8ToWide(std::string_view text) { return ToWide(CP_UTF8, text); }

	std::optional<std::size_t> Utf8ToWide(std::string_view text, std::span<wchar_t> out) noexcept
	{
		const int written = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
			static_cast<int>(out.size()));
		if (written <= 0) {
			return std::nullopt;
		}
		return static_cast<std::size_t>(written);
	}
	std::optional<std::string> WideToUtf8(std::wstring_view text) { return ToNarrow(CP_UTF8, text); }
}

namespace common
{
	std::string Utf8ForMessage(std::wstring_view name) { return SFSE::WideToUtf8(name).value_or("<unprintable name>"); }

	std::optional<std::wstring> NarrowPathToWide(std::string_view path)
	{
		return ToWide(FileSystemCodePage(), path);
	}

	std::optional<std::string> WidePathToNarrow(std::wstring_view path)
	{
		return ToNarrow(FileSystemCodePage(), path);
	}

	std::optional<std::string> ExactNarrowPath(std::wstring_view path)
	{
		auto narrow = WidePathToNarrow(path);
		// A character the code page lacks is replaced on the way, so only a name that converts
		// back to the same text is returned; a failed way back also compares unequal.
		if (!narrow || NarrowPathToWide(*narrow) != path) {
			return std::nullopt;
		}
		return narrow;
	}
}
