#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
	// CTest reads the test list; keep Windows line ends out of it.
	_setmode(_fileno(stdout), _O_BINARY);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
