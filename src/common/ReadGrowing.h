#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace common
{
	// Reads a name the system writes into a caller's buffer, however long.
	// `read(buffer, room)` returns the length written when the name fits, 0 on
	// failure, and otherwise at least `room`: some calls return the room needed,
	// others fill the buffer with a cut name and return `room`. The buffer then
	// grows to the larger of the room asked for and twice its size, and the
	// name is read again (it may also have grown in between).
	template <class Read>
	[[nodiscard]] std::optional<std::wstring> ReadGrowing(Read read)
	{
		constexpr std::size_t kFirstRoom = 260;
		constexpr std::size_t kMostRoom = std::numeric_limits<std::uint32_t>::max();
		std::wstring buffer(kFirstRoom, L'\0');
		for (;;) {
			const std::size_t room = buffer.size();
			const std::size_t length = read(buffer.data(), static_cast<std::uint32_t>(room));
			if (length == 0) {
				return std::nullopt;
			}
			if (length < room) {
				buffer.resize(length);
				return buffer;
			}
			if (room > kMostRoom / 2) {
				return std::nullopt;
			}
			buffer.resize(std::max(length, room * 2));
		}
	}
}
