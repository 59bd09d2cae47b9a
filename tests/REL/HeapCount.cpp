#include "REL/HeapCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap_count
{
	namespace
	{
		std::atomic<std::size_t> held{ 0 };
		std::atomic<std::size_t> most{ 0 };

		// Each block carries its size in front, so that its release can count it.
		constexpr std::size_t kHeader = alignof(std::max_align_t);

		void* allocate(std::size_t size) noexcept
		{
			auto* block = static_cast<char*>(std::malloc(size + kHeader));
			if (block == nullptr) {
				return nullptr;
			}
			*reinterpret_cast<std::size_t*>(block) = size;
			const std::size_t now = held.fetch_add(size) + size;
			std::size_t seen = most.load();
			while (now > seen && !most.compare_exchange_weak(seen, now)) {
			}
			return block + kHeader;
		}

		void release(void* pointer) noexcept
		{
			if (pointer == nullptr) {
				return;
			}
			auto* block = static_cast<char*>(pointer) - kHeader;
			held.fetch_sub(*reinterpret_cast<std::size_t*>(block));
			std::free(block);
		}

		void* allocate_or_throw(std::size_t size)
		{
			if (void* pointer = allocate(size)) {
				return pointer;
			}
			throw std::bad_alloc();
		}
	}

	std::size_t in_use() noexcept { return held.load(); }
	std::size_t peak() noexcept { return most.load(); }
	void reset_peak() noexcept { most.store(held.load()); }
}

void* operator new(std::size_t size) { return heap_count::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return heap_count::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return heap_count::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return heap_count::allocate(size); }
void operator delete(void* pointer) noexcept { heap_count::release(pointer); }
void operator delete[](void* pointer) noexcept { heap_count::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { heap_count::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { heap_count::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { heap_count::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { heap_count::release(pointer); }
