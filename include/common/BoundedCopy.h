#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common
{
	// Copies `text` and a terminating zero into `buffer` of `size` bytes, never
	// past its end. Returns 0 on success; EINVAL for a null buffer or a size of 0
	// (nothing written); ERANGE when the text does not fit (the buffer is emptied).
	[[nodiscard]] inline std::int32_t BoundedCopy(char* buffer, std::size_t size, std::string_view text) noexcept
	{
		if (buffer == nullptr || size == 0) {
			return EINVAL;
		}
		if (text.size() >= size) {
			buffer[0] = '\0';
			return ERANGE;
		}
		std::memcpy(buffer, text.data(), text.size());
		buffer[text.size()] = '\0';
		return 0;
	}
}
