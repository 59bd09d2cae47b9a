// Loading a realistic address library of 1,000,000 entries: the first load
// (decode and sort into a new mapping) and a second module's attach, against
// the floor of reading the file and writing the table once into a new mapping.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "REL/ID.h"
#include "REL/Module.h"
#include "fixtures/AddressLibraryWriter.h"

// Heap bytes in use and their peak, counted by the global allocation functions.
namespace heap
{
	std::atomic<std::size_t> in_use{ 0 };
	std::atomic<std::size_t> peak{ 0 };

	void reset_peak() { peak.store(in_use.load()); }

	void* allocate(std::size_t size)
	{
		auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
		if (block == nullptr) {
			return nullptr;
		}
		*block = size;
		const auto now = in_use.fetch_add(size) + size;
		auto seen = peak.load();
		while (now > seen && !peak.compare_exchange_weak(seen, now)) {
		}
		return reinterpret_cast<char*>(block) + 16;
	}

	void release(void* pointer) noexcept
	{
		if (pointer == nullptr) {
			return;
		}
		auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - 16);
		in_use.fetch_sub(*block);
		std::free(block);
	}
}

void* operator new(std::size_t size)
{
	if (void* p = heap::allocate(size)) {
		return p;
	}
	throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return heap::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return heap::allocate(size); }
void operator delete(void* p) noexcept { heap::release(p); }
void operator delete[](void* p) noexcept { heap::release(p); }
void operator delete(void* p, std::size_t) noexcept { heap::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::release(p); }

namespace
{
	using clock_type = std::chrono::steady_clock;
	constexpr std::size_t kEntries = 1'000'000;
	constexpr int kRounds = 5;
	constexpr double kMiB = 1024.0 * 1024.0;

	double milliseconds_since(clock_type::time_point start)
	{
		return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
	}

	// Committed private memory. Wine reports it as PagefileUsage (its PrivateUsage
	// stays 0, and its peak follows the current value).
	std::size_t private_usage()
	{
		PROCESS_MEMORY_COUNTERS counters{};
		counters.cb = sizeof(counters);
		::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
		return counters.PagefileUsage;
	}

	// Read the whole file, then write a table of its size once into a new mapping.
	double floor_ms(const std::filesystem::path& path, int round)
	{
		const auto start = clock_type::now();
		std::ifstream file(path, std::ios::binary);
		const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
		std::vector<char> bytes(size);
		file.read(bytes.data(), static_cast<std::streamsize>(size));

		const std::uint64_t table_size = kEntries * sizeof(REL::database::entry_t);
		const auto name = L"address-library-bench-floor-" + std::to_wstring(round) + L"-" + std::to_wstring(::GetCurrentProcessId());
		HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(table_size), name.c_str());
		auto* table = static_cast<REL::database::entry_t*>(::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, table_size));
		for (std::size_t i = 0; i < kEntries; ++i) {
			table[i] = { i, static_cast<std::uint8_t>(bytes[i % size]) };
		}
		const double elapsed = milliseconds_since(start);
		::UnmapViewOfFile(table);
		::CloseHandle(mapping);
		return elapsed;
	}

	struct Round
	{
		double floor_ms;
		double first_ms;
		double attach_ms;
		std::size_t heap_peak;     // heap bytes beyond those in use before the first load
		std::ptrdiff_t private_delta;  // private memory after the first load minus before
	};

	Round measure(const std::filesystem::path& path, REL::Version version, int round)
	{
		Round result{};
		result.floor_ms = floor_ms(path, round);

		const auto private_before = private_usage();
		heap::reset_peak();
		const auto heap_before = heap::in_use.load();
		REL::IDDatabase first;
		auto start = clock_type::now();
		first.load_file(path.native(), version);
		result.first_ms = milliseconds_since(start);
		result.heap_peak = heap::peak.load() - heap_before;
		result.private_delta = static_cast<std::ptrdiff_t>(private_usage()) - static_cast<std::ptrdiff_t>(private_before);

		REL::IDDatabase second;
		start = clock_type::now();
		second.load_file(path.native(), version);
		result.attach_ms = milliseconds_since(start);

		const auto table = first.table();
		if (table.size() != kEntries || !std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.id < b.id; }) ||
			second.table().data() == table.data() || !std::equal(table.begin(), table.end(), second.table().begin())) {
			std::fprintf(stderr, "the loaded table is wrong\n");
			std::exit(2);
		}
		return result;
	}

	double median(std::vector<double> values)
	{
		std::sort(values.begin(), values.end());
		return values[values.size() / 2];
	}

	const char* verdict(bool met) { return met ? "met" : "MISSED"; }

	void run(const char* title, const std::vector<fixtures::AddressEntry>& entries, std::uint16_t version_major, bool check_targets)
	{
		const auto path = std::filesystem::temp_directory_path() / (std::string("address-library-bench-") + title + ".bin");
		const fixtures::AddressLibraryHeader header{ .version = { version_major, 0, 0, 0 } };
		const auto bytes = fixtures::address_library(header, entries);
		fixtures::write_file(path, bytes);

		std::vector<double> floors, firsts, attaches;
		std::size_t heap_peak = 0;
		std::ptrdiff_t private_delta = 0;
		REL::runtime_platform = REL::Platform::steam;
		for (int round = 0; round < kRounds; ++round) {
			const REL::Version version(version_major, 0, 0, static_cast<std::uint16_t>(round));
			fixtures::AddressLibraryHeader round_header = header;
			round_header.version[3] = static_cast<std::uint32_t>(round);
			fixtures::write_file(path, fixtures::address_library(round_header, entries));
			const auto figures = measure(path, version, round);
			floors.push_back(figures.floor_ms);
			firsts.push_back(figures.first_ms);
			attaches.push_back(figures.attach_ms);
			heap_peak = std::max(heap_peak, figures.heap_peak);
			private_delta = std::max(private_delta, figures.private_delta);
		}
		std::filesystem::remove(path);

		const double floor = median(floors), first = median(firsts), attach = median(attaches);
		const double file_mib = static_cast<double>(bytes.size()) / kMiB;
		const double heap_limit = static_cast<double>(bytes.size()) + kMiB;
		std::printf("%s file: %zu entries, %zu bytes (%.2f bytes per entry); medians of %d rounds\n",
			title, entries.size(), bytes.size(), static_cast<double>(bytes.size()) / static_cast<double>(entries.size()), kRounds);
		std::printf("  floor (read file + write 16 MB table into a new mapping): %8.2f ms\n", floor);
		std::printf("  first load (decode and sort into a new mapping):          %8.2f ms  = %.2f x floor", first, first / floor);
		std::printf(check_targets ? "  (target <= 2.0: %s)\n" : "\n", verdict(first <= 2.0 * floor));
		std::printf("  attach (second module, existing mapping):                %8.3f ms  = %.2f %% of first load", attach, 100.0 * attach / first);
		std::printf(check_targets ? "  (target <= 5 %%: %s)\n" : "\n", verdict(attach <= 0.05 * first));
		std::printf("  peak heap during the first load:                         %8.2f MiB (file %.2f MiB + 1 MiB = %.2f MiB)",
			static_cast<double>(heap_peak) / kMiB, file_mib, heap_limit / kMiB);
		std::printf(check_targets ? "  (%s)\n" : "\n", verdict(static_cast<double>(heap_peak) <= heap_limit));
		std::printf("  private memory kept after the first load (PagefileUsage growth): %.2f MiB\n",
			static_cast<double>(private_delta) / kMiB);
	}
}

int main()
{
	const auto realistic = fixtures::realistic_entries(kEntries, 1);
	run("realistic", realistic, 200, true);
	run("shuffled", fixtures::shuffled(realistic, 1), 201, false);
	return 0;
}
