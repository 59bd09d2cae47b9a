#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace SFSE
{
	// UTF-8 to UTF-16 and back through the system's converters. Invalid input
	// becomes U+FFFD; an empty input or a failed conversion gives no value.
	[[nodiscard]] std::optional<std::wstring> Utf8ToWide(std::string_view text) noexcept;
	[[nodiscard]] std::optional<std::string> WideToUtf8(std::wstring_view text) noexcept;
}
