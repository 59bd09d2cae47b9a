/*
 * Runs BoundedCopy on buffers that carry eight guard bytes behind their stated size, so that a
 * write past the end shows as a changed guard. The cases sit on the boundary: exact room, one byte
 * too few, no room at all and an empty text.
 */
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/BoundedCopy.h"

namespace
{
	using common::BoundedCopy;

	constexpr char kGuard = '\x5A';

	// A buffer followed by guard bytes that a copy must never reach.
	struct GuardedBuffer
	{
		explicit GuardedBuffer(std::size_t size) : bytes(size + 8, kGuard), size(size) {}
		// The search starts at index size, so what the copy wrote inside the buffer does not
		// count.
		bool guards_intact() const { return bytes.find_first_not_of(kGuard, size) == std::string::npos; }
		char* data() { return bytes.data(); }
		std::string bytes;
		std::size_t size;
	};

	TEST(BoundedCopy, ExactFitCopiesTextAndZero)
	{
		const std::string_view text = "C:\\Games\\Starfield\\";
		GuardedBuffer buffer(text.size() + 1);
		EXPECT_EQ(BoundedCopy(buffer.data(), buffer.size, text), 0);
		EXPECT_STREQ(buffer.data(), "C:\\Games\\Starfield\\");
		EXPECT_TRUE(buffer.guards_intact());
	}

	TEST(BoundedCopy, OneShortEmptiesBuffer)
	{
		const std::string_view text = "C:\\Games\\Starfield\\";
		// The text takes 19 bytes and its closing zero a 20th, which this buffer lacks.
		GuardedBuffer buffer(text.size());
		EXPECT_EQ(BoundedCopy(buffer.data(), buffer.size, text), ERANGE);
		EXPECT_EQ(buffer.bytes[0], '\0');
		EXPECT_TRUE(buffer.guards_intact());
	}

	TEST(BoundedCopy, NullBufferOrZeroSizeWritesNothing)
	{
		EXPECT_EQ(BoundedCopy(nullptr, 260, "x"), EINVAL);
		GuardedBuffer buffer(0);
		EXPECT_EQ(BoundedCopy(buffer.data(), 0, "x"), EINVAL);
		EXPECT_TRUE(buffer.guards_intact());
	}

	TEST(BoundedCopy, EmptyTextNeedsOneByte)
	{
		GuardedBuffer buffer(1);
		EXPECT_EQ(BoundedCopy(buffer.data(), 1, ""), 0);
		EXPECT_EQ(buffer.bytes[0], '\0');
		EXPECT_TRUE(buffer.guards_intact());
	}
}
