#pragma once

namespace common
{
	// Makes the C++ runtime ready to throw when no memory is left: call once
	// while memory is still there, before anything of this module can run out.
	//
	// An exception object whose memory malloc refuses comes from the runtime's
	// emergency pool. The pool's lock is a threads-library mutex, which is set
	// up at its first use with an allocation of its own; left to the first
	// exception thrown out of memory, that allocation fails too, and throwing
	// the lock's error needs the pool again, until the stack overflows. This
	// takes the pool once now, by refusing exactly one malloc of this module:
	// the one for an exception thrown and caught here.
	void PrepareExceptionPool() noexcept;
}
