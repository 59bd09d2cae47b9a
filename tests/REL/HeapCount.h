#pragma once

#include <cstddef>
#include <utility>

// The heap bytes the program holds, counted by its global allocation
// functions (HeapCount.cpp replaces them in the program it is linked into).
namespace heap_count
{
	[[nodiscard]] std::size_t in_use() noexcept;
	[[nodiscard]] std::size_t peak() noexcept;
	// From here on, the peak counts from what is in use now.
	void reset_peak() noexcept;

	// The most that `action` held at once beyond what was held before it.
	template <class Action>
	[[nodiscard]] std::size_t most_held_by(Action&& action)
	{
		const std::size_t before = in_use();
		reset_peak();
		std::forward<Action>(action)();
		return peak() - before;
	}
}
