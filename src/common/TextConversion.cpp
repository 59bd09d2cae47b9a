#include "common/TextConversion.h"

#include <windows.h>

namespace SFSE
{
	std::optional<std::wstring> Utf8ToWide(std::string_view text) noexcept
	{
		const auto length = static_cast<int>(text.size());
		const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
		if (needed == 0) {
			return std::nullopt;
		}
		std::wstring wide(static_cast<std::size_t>(needed), L'\0');
		if (::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed) == 0) {
			return std::nullopt;
		}
		return wide;
	}

	std::optional<std::string> WideToUtf8(std::wstring_view text) noexcept
	{
		const auto length = static_cast<int>(text.size());
		const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
		if (needed == 0) {
			return std::nullopt;
		}
		std::string narrow(static_cast<std::size_t>(needed), '\0');
		if (::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr) == 0) {
			return std::nullopt;
		}
		return narrow;
	}
}
