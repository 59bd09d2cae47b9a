#include "SFSE/TrampolineCode.h"

#include "SFSE/Trampoline.h"

#include <array>
#include <cstring>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

namespace SFSE::detail
{
	namespace
	{
		template <std::size_t N>
		std::array<std::uint8_t, N> as_bytes(const void* value) noexcept
		{
			std::array<std::uint8_t, N> bytes{};
			std::memcpy(bytes.data(), value, N);
			return bytes;
		}

		void replace_in_8_bytes(std::uintptr_t start, std::size_t offset, const BranchBytes& bytes) noexcept
		{
			auto* word = reinterpret_cast<volatile LONG64*>(start);
			LONG64 expected = *word;
			for (;;) {
				const auto replaced = splice(as_bytes<8>(&expected), offset, bytes);
				LONG64 desired = 0;
				std::memcpy(&desired, replaced.data(), sizeof(desired));
				const LONG64 seen = ::InterlockedCompareExchange64(word, desired, expected);
				if (seen == expected) {
					return;
				}
				expected = seen;
			}
		}

		// lock cmpxchg16b on the 16-byte aligned `target`; on failure `expected`
		// receives what was found there.
		bool compare_exchange_16(std::uintptr_t target, std::uint64_t (&expected)[2], const std::uint64_t (&desired)[2]) noexcept
		{
			bool exchanged = false;
			asm volatile("lock cmpxchg16b %1"
						 : "=@ccz"(exchanged), "+m"(*reinterpret_cast<volatile unsigned __int128*>(target)),
						 "+a"(expected[0]), "+d"(expected[1])
						 : "b"(desired[0]), "c"(desired[1])
						 : "memory");
			return exchanged;
		}

		void replace_in_16_bytes(std::uintptr_t start, std::size_t offset, const BranchBytes& bytes) noexcept
		{
			std::uint64_t expected[2] = {};
			std::memcpy(expected, reinterpret_cast<const void*>(start), sizeof(expected));
			for (;;) {
				const auto replaced = splice(as_bytes<16>(expected), offset, bytes);
				std::uint64_t desired[2] = {};
				std::memcpy(desired, replaced.data(), sizeof(desired));
				if (compare_exchange_16(start, expected, desired)) {
					return;
				}
			}
		}

		std::vector<DWORD> other_thread_ids()
		{
			std::vector<DWORD> ids;
			const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
			if (snapshot == INVALID_HANDLE_VALUE) {
				return ids;
			}
			const DWORD process = ::GetCurrentProcessId();
			const DWORD self = ::GetCurrentThreadId();
			THREADENTRY32 entry{};
			entry.dwSize = sizeof(entry);
			for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
				if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
					ids.push_back(entry.th32ThreadID);
				}
			}
			::CloseHandle(snapshot);
			return ids;
		}

		// The process's other threads, held still for the object's life. Nothing
		// may allocate meanwhile: a suspended thread may hold the heap's lock.
		class OtherThreadsSuspended
		{
		public:
			OtherThreadsSuspended() : ids_(other_thread_ids())
			{
				threads_.reserve(ids_.size());
				for (const DWORD id : ids_) {
					suspend(id);
				}
			}
			OtherThreadsSuspended(const OtherThreadsSuspended&) = delete;
			OtherThreadsSuspended& operator=(const OtherThreadsSuspended&) = delete;
			~OtherThreadsSuspended()
			{
				for (const HANDLE thread : threads_) {
					::ResumeThread(thread);
					::CloseHandle(thread);
				}
			}

		private:
			void suspend(DWORD id) noexcept
			{
				const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
				if (thread == nullptr) {
					return;
				}
				if (::SuspendThread(thread) == static_cast<DWORD>(-1)) {
					::CloseHandle(thread);
					return;
				}
				// Suspension takes effect asynchronously; reading the context waits for it.
				CONTEXT context{};
				context.ContextFlags = CONTEXT_CONTROL;
				::GetThreadContext(thread, &context);
				threads_.push_back(thread);
			}

			std::vector<DWORD> ids_;
			std::vector<HANDLE> threads_;
		};

		void flush(std::uintptr_t address, std::size_t count) noexcept
		{
			::FlushInstructionCache(::GetCurrentProcess(), reinterpret_cast<const void*>(address), count);
		}
	}
}

namespace SFSE
{
	WritableSites::WritableSites(std::span<const std::uintptr_t> sites)
	{
		changes_.reserve(sites.size());
		for (std::size_t index = 0; index < sites.size(); ++index) {
			DWORD previous = 0;
			if (!::VirtualProtect(reinterpret_cast<void*>(sites[index]), detail::kBranchSize, PAGE_EXECUTE_READWRITE, &previous)) {
				refusal_ = Refusal{ index, ::GetLastError() };
				restore();
				return;
			}
			changes_.push_back({ sites[index], previous });
		}
	}

	// The last change first: a site on a page changed before reports that
	// page's writable protection as its previous one.
	void WritableSites::restore() noexcept
	{
		for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
			DWORD ignored = 0;
			::VirtualProtect(reinterpret_cast<void*>(change->site), detail::kBranchSize, change->previous, &ignored);
		}
		changes_.clear();
	}
}

namespace SFSE::detail
{
	void replace_branch(std::uintptr_t site, const BranchBytes& bytes)
	{
		const auto window = patch_window(site);
		const auto offset = static_cast<std::size_t>(site - window.start);
		if (window.size == 8) {
			replace_in_8_bytes(window.start, offset, bytes);
		} else if (window.size == 16) {
			replace_in_16_bytes(window.start, offset, bytes);
		} else {
			const OtherThreadsSuspended suspended;
			std::memcpy(reinterpret_cast<void*>(site), bytes.data(), bytes.size());
		}
		flush(site, bytes.size());
	}

	void write_new_code(std::uintptr_t address, const std::uint8_t* bytes, std::size_t count)
	{
		std::memcpy(reinterpret_cast<void*>(address), bytes, count);
		flush(address, count);
	}
}
