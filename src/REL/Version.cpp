#include "REL/Version.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <limits>

namespace REL
{
	std::string Version::to_string(std::string_view separator) const
	{
		std::string text;
		for (const auto part : parts_) {
			text += std::to_string(part);
			text += separator;
		}
		text.resize(text.size() - separator.size());
		return text;
	}

	namespace
	{
		// One piece read the way std::stoi reads it: leading blanks, an optional
		// sign, then as many digits as there are; the rest of the piece is ignored.
		std::optional<int> parse_piece(std::wstring_view piece)
		{
			const std::wstring terminated(piece);
			const wchar_t* begin = terminated.c_str();
			wchar_t* end = nullptr;
			errno = 0;
			const long long value = std::wcstoll(begin, &end, 10);
			if (end == begin) {
				return std::nullopt;
			}
			if (errno == ERANGE ||
				value < std::numeric_limits<int>::min() ||
				value > std::numeric_limits<int>::max()) {
				return std::nullopt;
			}
			return static_cast<int>(value);
		}
	}

	std::optional<Version> Version::from_text(std::wstring_view text)
	{
		std::array<value_type, 4> parts{};
		std::size_t cursor = 0;
		for (auto& part : parts) {
			if (cursor >= text.size()) {
				break;  // nothing left to read: the remaining parts stay 0
			}
			const auto dot = text.find(L'.', cursor);
			const auto end = dot == std::wstring_view::npos ? text.size() : dot;
			const auto value = parse_piece(text.substr(cursor, end - cursor));
			if (!value) {
				return std::nullopt;
			}
			part = static_cast<value_type>(*value);
			cursor = dot == std::wstring_view::npos ? text.size() : dot + 1;
		}
		return Version(parts[0], parts[1], parts[2], parts[3]);
	}
}
