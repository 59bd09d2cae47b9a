#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The conversions between UTF-8 and UTF-16 are part of the framework's
// interface, which names them SFSE:: for the plug-ins built on it.
namespace SFSE
{
	// UTF-8 to UTF-16 and back through the system's converters. Invalid input
	// becomes U+FFFD; an empty input or a failed conversion gives no value.
	[[nodiscard]] std::optional<std::wstring> Utf8ToWide(std::string_view text);
	// The same into `out`, without allocating: the number of units written; no
	// value when the conversion fails or `out` is too short.
	[[nodiscard]] std::optional<std::size_t> Utf8ToWide(std::string_view text, std::span<wchar_t> out) noexcept;
	[[nodiscard]] std::optional<std::string> WideToUtf8(std::wstring_view text);
}

// The helpers beside them are this layer's own.
namespace common
{
	// A name in UTF-8 for a message or the log line that shows it: "<unprintable name>"
	// when it cannot be converted.
	[[nodiscard]] std::string Utf8ForMessage(std::wstring_view name);

	// Narrow file-system paths are in the code page of the process's narrow file
	// functions (ANSI, or OEM when the file functions were switched to it).
	[[nodiscard]] std::optional<std::wstring> NarrowPathToWide(std::string_view path);
	[[nodiscard]] std::optional<std::string> WidePathToNarrow(std::wstring_view path);

	// The narrow form of `path` that the narrow file functions turn back into
	// exactly `path`; no value when the code page lacks one of its letters. The
	// plain conversion puts '?' or a look-alike ('L' for 'Ł') in their place,
	// which names another file or none.
	[[nodiscard]] std::optional<std::string> ExactNarrowPath(std::wstring_view path);

	// The length of `text` without an incomplete UTF-8 sequence at its end: a
	// text cut to a byte count keeps only whole characters.
	[[nodiscard]] constexpr std::size_t WholeUtf8Length(std::string_view text) noexcept
	{
		constexpr std::size_t kLongestSequence = 4;
		for (std::size_t back = 1; back <= std::min(kLongestSequence, text.size()); ++back) {
			const auto byte = static_cast<unsigned char>(text[text.size() - back]);
			if ((byte & 0xC0) == 0x80) {
				continue;
			}
			const std::size_t length = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
			return length > back ? text.size() - back : text.size();
		}
		return text.size();
	}

	// The first `bytes` of `text`, or all of it when it is no longer; cut, it
	// keeps only whole characters.
	[[nodiscard]] constexpr std::string_view CutToWholeCharacters(std::string_view text, std::size_t bytes) noexcept
	{
		if (text.size() <= bytes) {
			return text;
		}
		const auto cut = text.substr(0, bytes);
		return cut.substr(0, WholeUtf8Length(cut));
	}
}
