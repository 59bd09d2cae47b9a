// Loading address libraries of 1,000,000 entries, from sorted to fully shuffled:
// the first load (decode and sort into a new mapping) and a second module's
// attach, against the floor of reading the file and writing the table once into
// a new mapping. Each file is measured in rounds in this process and, cold, as
// the first load of a fresh process (this program started again with --cold).
// Exits with 0 when every target is met, 1 when one is missed, 2 when a load
// gives a wrong table or a run cannot be made.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "REL/Database.h"
#include "REL/ID.h"
#include "REL/Module.h"
#include "fixtures/AddressLibraryWriter.h"

// Heap bytes in use and their peak, counted by the global allocation functions.
namespace heap
{
	// Counts the bytes callers asked for; the 16-byte prefix that allocate() puts before each
	// block is left out.
	std::atomic<std::size_t> in_use{ 0 };
	// Only grows between two calls of reset_peak(), so a reading belongs to the span since the
	// last reset.
	std::atomic<std::size_t> peak{ 0 };

	// Lowers the peak to what is in use now. Without it, an earlier and larger moment would hide
	// what the next load holds.
	void reset_peak() { peak.store(in_use.load()); }

	// Puts the size in front of the block so that release() can subtract it without being told.
	// The prefix is 16 bytes rather than 8 so that the returned pointer keeps malloc's 16-byte
	// alignment on 64-bit Windows. A failed malloc leaves both counters as they were.
	void* allocate(std::size_t size)
	{
		auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
		if (block == nullptr) {
			return nullptr;
		}
		*block = size;
		// fetch_add returns the value before the addition, so the size is added again to get the
		// total this call produced.
		const auto now = in_use.fetch_add(size) + size;
		auto seen = peak.load();
		// A failed exchange reloads `seen`, so the loop ends either when this total is stored or
		// when another thread has stored one at least as high.
		while (now > seen && !peak.compare_exchange_weak(seen, now)) {
		}
		return reinterpret_cast<char*>(block) + 16;
	}

	void release(void* pointer) noexcept
	{
		if (pointer == nullptr) {
			return;
		}
		// Steps back over the prefix to the address malloc gave. Only pointers from allocate() may
		// come here, which is why the allocating and the freeing operators are replaced together.
		auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - 16);
		in_use.fetch_sub(*block);
		std::free(block);
	}
}

// Turns a null from allocate() into the exception that callers of plain new expect; the array form
// goes through here as well.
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
// The sized forms ignore the size they are given, since the prefix already holds it.
void operator delete(void* p, std::size_t) noexcept { heap::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::release(p); }

namespace
{
	using clock_type = std::chrono::steady_clock;
	constexpr std::size_t kEntries = 1'000'000;
	constexpr int kRounds = 5;
	constexpr int kColdRuns = 5;
	constexpr double kMiB = 1024.0 * 1024.0;
	// The most an attach may take as a share of the first load in the same round: with a first
	// load of 40 ms, 2 ms.
	constexpr double kAttachShare = 0.05;

	double milliseconds_since(clock_type::time_point start)
	{
		return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
	}

	// Takes a copy, so the caller's order survives the sort. The list must not be empty; of five
	// values it returns the third smallest, and of an even number the upper of the middle two.
	double median(std::vector<double> values)
	{
		std::sort(values.begin(), values.end());
		return values[values.size() / 2];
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

	// Process id plus a counter. Windows opens the existing mapping when a name is already in use,
	// so a repeated name would hand back pages that were already touched. The counter is a plain
	// int, for use from one thread.
	std::wstring unique_name(const wchar_t* purpose)
	{
		static int serial = 0;
		return std::wstring(L"address-library-bench-") + purpose + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
			std::to_wstring(serial++);
	}

	// A new, untouched mapping of the table's size, under a name of its own.
	class fresh_mapping
	{
	public:
		// Only the low half of the size is passed to CreateFileMappingW, so the table must stay
		// below 4 GiB. Pages are brought in at the first write to them, which puts that cost
		// inside the caller's measurement.
		explicit fresh_mapping(std::size_t entries) :
			size_(entries * sizeof(REL::database::entry_t)),
			mapping_(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size_), unique_name(L"table").c_str())),
			view_(::MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size_))
		{}
		fresh_mapping(const fresh_mapping&) = delete;
		fresh_mapping& operator=(const fresh_mapping&) = delete;
		~fresh_mapping()
		{
			::UnmapViewOfFile(view_);
			::CloseHandle(mapping_);
		}

		// The span points into the view and must not outlive this object.
		[[nodiscard]] std::span<REL::database::entry_t> table() const
		{
			return { static_cast<REL::database::entry_t*>(view_), size_ / sizeof(REL::database::entry_t) };
		}

	private:
		// Members are initialised in this order, and the constructor relies on it: the mapping
		// needs the size, and the view needs both.
		std::size_t size_;
		HANDLE mapping_;
		void* view_;
	};

	// Read the whole file, then write a table of its size once into a new mapping.
	double floor_ms(const std::filesystem::path& path)
	{
		// The clock also covers allocating the buffer and creating the mapping. The return value
		// is computed before the locals are destroyed, so unmapping is not counted.
		const auto start = clock_type::now();
		std::ifstream file(path, std::ios::binary);
		const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
		std::vector<char> bytes(size);
		file.read(bytes.data(), static_cast<std::streamsize>(size));
		const fresh_mapping mapping(kEntries);
		const auto table = mapping.table();
		// The index wraps when the file has fewer bytes than the table has entries, so any file
		// that is not empty will do. With 3,000,000 bytes no index wraps; with 400,000, entry
		// 400,000 takes byte 0 again.
		for (std::size_t i = 0; i < table.size(); ++i) {
			table[i] = { i, static_cast<std::uint8_t>(bytes[i % size]) };
		}
		return milliseconds_since(start);
	}

	// Equal neighbouring ids count as sorted, since only a smaller id after a larger one fails.
	bool sorted_by_id(std::span<const REL::database::entry_t> table)
	{
		return std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.id < b.id; });
	}

	// Ends the process from any depth. In a cold child the code 2 reaches the parent, where
	// cold_round() treats it as a failed run.
	[[noreturn]] void wrong_table()
	{
		std::fprintf(stderr, "the loaded table is wrong\n");
		std::exit(2);
	}

	struct Load
	{
		double first_ms{ 0 };
		// Taken from the peak, so it includes buffers that the load has already freed by the time
		// it returns.
		std::size_t heap_peak{ 0 };         // heap bytes beyond those in use before the first load
		// Signed, because the process may hold less private memory after the load than before.
		std::ptrdiff_t private_delta{ 0 };  // private memory after the first load minus before
	};

	// The first load of `path` into a new mapping; `database` keeps it.
	Load first_load(REL::IDDatabase& database, const std::filesystem::path& path, REL::Version version)
	{
		// The memory readings and checks stay outside the timed span, which holds load_file()
		// alone. `database` must not have been loaded before, and no other table for this version
		// may be open, or the load would attach instead of decoding.
		Load result;
		const auto private_before = private_usage();
		heap::reset_peak();
		// The parent already holds the entries of every row on the heap; subtracting this leaves
		// only what the load adds.
		const auto heap_before = heap::in_use.load();
		const auto start = clock_type::now();
		database.load_file(path.native(), version, REL::Platform::steam);
		result.first_ms = milliseconds_since(start);
		result.heap_peak = heap::peak.load() - heap_before;
		result.private_delta = static_cast<std::ptrdiff_t>(private_usage()) - static_cast<std::ptrdiff_t>(private_before);
		// Checked after the clock and the counters are read, so that walking the table does not
		// count towards the load.
		if (database.table().size() != kEntries || !sorted_by_id(database.table())) {
			wrong_table();
		}
		return result;
	}

	struct Round
	{
		double floor_ms{ 0 };
		Load load;
		double attach_ms{ 0 };
	};

	// Measures the floor, a first load and an attach on one file. `first` has to stay alive while
	// `second` loads, because its mapping is what the second load attaches to.
	Round round_in_process(const std::filesystem::path& path, REL::Version version)
	{
		Round result;
		result.floor_ms = floor_ms(path);
		REL::IDDatabase first;
		result.load = first_load(first, path, version);

		REL::IDDatabase second;
		const auto start = clock_type::now();
		second.load_file(path.native(), version, REL::Platform::steam);
		result.attach_ms = milliseconds_since(start);
		const auto table = first.table();
		// Two loads in one process should see the table through two views, so the addresses must
		// differ while the entries agree.
		if (second.table().data() == table.data() || !std::equal(table.begin(), table.end(), second.table().begin())) {
			wrong_table();
		}
		return result;
	}

	// The file that each round writes and loads, in the parent and the cold runs alike.
	std::filesystem::path bench_file()
	{
		return std::filesystem::temp_directory_path() / "address-library-bench.bin";
	}

	// In a fresh process: the first load before anything else, then the floor.
	int cold_child(REL::Version version)
	{
		// The load comes first because the floor also reads the file and creates a mapping, and
		// running it earlier would warm the process up for the load.
		const auto path = bench_file();
		REL::IDDatabase database;
		const auto load = first_load(database, path, version);
		const double floor = floor_ms(path);
		// cold_round() parses this line with sscanf, so the order and types of the four figures
		// must match there.
		std::printf("%.4f %.4f %zu %td\n", load.first_ms, floor, load.heap_peak, load.private_delta);
		return 0;
	}

	// Runs this program again with --cold and reads the figures it prints.
	Round cold_round(REL::Version version)
	{
		SECURITY_ATTRIBUTES inherit{ sizeof(inherit), nullptr, TRUE };
		HANDLE read_end = nullptr;
		HANDLE write_end = nullptr;
		// The child inherits handles, but only the write end is meant for it, so inheritance is
		// switched off for the read end.
		if (!::CreatePipe(&read_end, &write_end, &inherit, 0) || !::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
			std::fprintf(stderr, "cannot create a pipe\n");
			std::exit(2);
		}
		std::wstring program(MAX_PATH, L'\0');
		// The call returns the number of characters copied; resizing to it drops the unused zeros,
		// which would otherwise end up inside the command line.
		program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
		// Only the major and build numbers are passed on, since the two between them are 0 in
		// every version used here. main() reads them in this order.
		std::wstring command =
			L"\"" + program + L"\" --cold " + std::to_wstring(version.major()) + L" " + std::to_wstring(version.build());
		STARTUPINFOW startup{};
		startup.cb = sizeof(startup);
		startup.dwFlags = STARTF_USESTDHANDLES;
		startup.hStdOutput = write_end;
		startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
		PROCESS_INFORMATION process{};
		// CreateProcessW may write to its command line, hence the mutable buffer. The TRUE lets
		// the child inherit the pipe's write end.
		if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
			std::fprintf(stderr, "cannot start the cold run\n");
			std::exit(2);
		}
		::CloseHandle(write_end);
		std::string output;
		char chunk[256];
		DWORD got = 0;
		// The read fails, and the loop ends, once no write handle is left; that is why the parent
		// closed its own copy first. Waiting for the child only after this loop keeps it from
		// blocking on a full pipe that nobody reads.
		while (::ReadFile(read_end, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
			output.append(chunk, got);
		}
		::WaitForSingleObject(process.hProcess, INFINITE);
		// Starts as a failure, so an exit code that cannot be fetched does not pass for success.
		DWORD code = 1;
		::GetExitCodeProcess(process.hProcess, &code);
		::CloseHandle(process.hProcess);
		::CloseHandle(process.hThread);
		::CloseHandle(read_end);

		Round result;
		// attach_ms is not among the figures and stays 0; only rounds in this process measure an
		// attach.
		if (code != 0 || std::sscanf(output.c_str(), "%lf %lf %zu %td", &result.load.first_ms, &result.floor_ms,
							 &result.load.heap_peak, &result.load.private_delta) != 4) {
			std::fprintf(stderr, "the cold run failed (exit code %lu): %s\n", static_cast<unsigned long>(code), output.c_str());
			std::exit(2);
		}
		return result;
	}

	// Where a first load's time goes, step by step: the pages' first touch
	// alone, reading the file, decoding into a new mapping (first touch
	// included), sorting the decoded table; and std::sort on a copy of the
	// decoded table, for comparison.
	struct Steps
	{
		double touch_ms{ 0 };
		double read_ms{ 0 };
		double decode_ms{ 0 };
		double sort_ms{ 0 };
		double std_sort_ms{ 0 };
	};

	// Calls the decoder's stages directly, without IDDatabase, so no shared table is involved and
	// the same file can be measured again and again.
	Steps steps(const std::filesystem::path& path)
	{
		Steps result;
		auto start = clock_type::now();
		{
			// The inner block ends before the time is taken, so creating and unmapping this
			// mapping are part of the figure.
			const fresh_mapping untouched(kEntries);
			const auto table = untouched.table();
			std::fill(table.begin(), table.end(), REL::database::entry_t{});
		}
		result.touch_ms = milliseconds_since(start);

		start = clock_type::now();
		REL::database::istream_t stream(path, std::ios_base::in | std::ios_base::binary);
		REL::database::header_t header;
		if (header.read(stream) != REL::database::status::ok) {
			wrong_table();
		}
		const auto packed = REL::database::read_packed(stream, header);
		result.read_ms = milliseconds_since(start);

		// Created before the clock restarts: the decode time includes touching the pages but not
		// making the mapping.
		const fresh_mapping mapping(header.entry_count());
		REL::database::table_shape shape;
		start = clock_type::now();
		if (REL::database::decode(packed, header.pointer_size(), mapping.table(), nullptr, &shape) != REL::database::status::ok) {
			wrong_table();
		}
		result.decode_ms = milliseconds_since(start);

		// Copied before sort_by_id() sorts the mapping in place, so that both sorts start from the
		// same order.
		std::vector<REL::database::entry_t> copy(mapping.table().begin(), mapping.table().end());
		start = clock_type::now();
		std::sort(copy.begin(), copy.end(), [](auto& a, auto& b) { return a.id < b.id; });
		result.std_sort_ms = milliseconds_since(start);

		start = clock_type::now();
		// Uses the shape that decode() recorded on its way through the entries, as this call needs
		// it to describe the table before sorting.
		REL::database::sort_by_id(mapping.table(), shape);
		result.sort_ms = milliseconds_since(start);
		if (!sorted_by_id(mapping.table())) {
			wrong_table();
		}
		return result;
	}

	struct Row
	{
		const char* title;
		std::vector<fixtures::AddressEntry> entries;
		double target;  // the most the first load may take, as a multiple of the floor
	};

	// Every round gets a game version of its own, and so a mapping of its own.
	std::filesystem::path write_round_file(const Row& row, std::uint16_t major, std::uint16_t build)
	{
		// Overwrites the same path each time. The version goes into the header because load_file()
		// requires the file to carry the version it is asked for.
		const auto path = bench_file();
		const fixtures::AddressLibraryHeader header{ .version = { major, 0, 0, build } };
		fixtures::write_file(path, fixtures::address_library(header, row.entries));
		return path;
	}

	const char* verdict(bool met) { return met ? "met" : "MISSED"; }

	struct Summary
	{
		double ratio{ 0 };
		double first_ms{ 0 };
		double floor_ms{ 0 };
		std::size_t heap_peak{ 0 };
		std::ptrdiff_t private_delta{ 0 };
	};

	// Takes the median of the per-round ratios, not the ratio of the medians. First loads of 12,
	// 10 and 14 ms over floors of 10, 5 and 10 ms give 1.2, 2.0 and 1.4, so 1.4, where the medians
	// 12 and 10 would give 1.2.
	Summary summarise(const std::vector<Round>& rounds)
	{
		std::vector<double> ratios, firsts, floors;
		Summary result;
		for (const auto& round : rounds) {
			ratios.push_back(round.load.first_ms / round.floor_ms);
			firsts.push_back(round.load.first_ms);
			floors.push_back(round.floor_ms);
			// Memory is judged by the worst round. Both maxima start at 0, so private memory that
			// shrank in every round is shown as 0.
			result.heap_peak = std::max(result.heap_peak, round.load.heap_peak);
			result.private_delta = std::max(result.private_delta, round.load.private_delta);
		}
		result.ratio = median(ratios);
		result.first_ms = median(firsts);
		result.floor_ms = median(floors);
		return result;
	}

	void print_heading()
	{
		std::printf("Address library first load, %zu entries per file. x floor: the load's time over the floor's\n", kEntries);
		std::printf("(read the file, write the table once into a new mapping), measured beside it in the same process.\n");
		std::printf("median: of %d rounds in this process; cold: the first load of a fresh process (median of %d processes).\n",
			kRounds, kColdRuns);
		std::printf("heap: the most the load holds beyond the mapping, against the file's size + 1 MiB.\n\n");
		// The column widths repeat those of the row that run() prints; change them together.
		std::printf("%-30s %6s %8s %8s %14s %14s %7s %14s %22s %8s\n", "file", "B/ent", "floor ms", "first ms", "median x floor",
			"cold x floor", "target", "attach", "heap MiB (limit)", "kept MiB");
	}

	bool run(const Row& row, std::uint16_t major)
	{
		std::vector<Round> warm, cold;
		std::vector<double> attaches;
		std::size_t file_size = 0;
		for (int round = 0; round < kRounds; ++round) {
			// The round number serves as the build number: 0 to 4 here and 5 to 9 for the cold
			// runs, so no two loads of a row share a version.
			const auto path = write_round_file(row, major, static_cast<std::uint16_t>(round));
			file_size = static_cast<std::size_t>(std::filesystem::file_size(path));
			warm.push_back(round_in_process(path, REL::Version(major, 0, 0, static_cast<std::uint16_t>(round))));
			// Each attach is compared with the first load of its own round, on the same file.
			attaches.push_back(warm.back().attach_ms / warm.back().load.first_ms);
		}
		for (int run = 0; run < kColdRuns; ++run) {
			const auto build = static_cast<std::uint16_t>(kRounds + run);
			// The returned path is not needed, since the child finds the same file through
			// bench_file().
			write_round_file(row, major, build);
			cold.push_back(cold_round(REL::Version(major, 0, 0, build)));
		}
		std::filesystem::remove(bench_file());

		const auto in_process = summarise(warm);
		const auto fresh = summarise(cold);
		const double attach = median(attaches);
		// A file of 5,000,000 bytes allows 6,048,576 bytes, printed as 5.77 MiB.
		const double heap_limit = static_cast<double>(file_size) + kMiB;
		const auto heap_peak = std::max(in_process.heap_peak, fresh.heap_peak);
		// All four conditions must hold. The private memory kept is printed in the last column but
		// has no target.
		const bool met = in_process.ratio <= row.target && fresh.ratio <= row.target && attach <= kAttachShare &&
			static_cast<double>(heap_peak) <= heap_limit;

		char median_text[32], cold_text[32], target_text[16], attach_text[24], heap_text[40];
		std::snprintf(median_text, sizeof(median_text), "%.2f %s", in_process.ratio, verdict(in_process.ratio <= row.target));
		std::snprintf(cold_text, sizeof(cold_text), "%.2f %s", fresh.ratio, verdict(fresh.ratio <= row.target));
		std::snprintf(target_text, sizeof(target_text), "<= %.1f", row.target);
		std::snprintf(attach_text, sizeof(attach_text), "%.2f %% %s", 100.0 * attach, verdict(attach <= kAttachShare));
		std::snprintf(heap_text, sizeof(heap_text), "%.2f (%.2f) %s", static_cast<double>(heap_peak) / kMiB, heap_limit / kMiB,
			verdict(static_cast<double>(heap_peak) <= heap_limit));
		std::printf("%-30s %6.2f %8.2f %8.2f %14s %14s %7s %14s %22s %8.2f\n", row.title,
			static_cast<double>(file_size) / static_cast<double>(row.entries.size()), in_process.floor_ms, in_process.first_ms,
			median_text, cold_text, target_text, attach_text, heap_text,
			static_cast<double>(std::max(in_process.private_delta, fresh.private_delta)) / kMiB);
		return met;
	}

	void print_steps(const std::vector<Row>& rows)
	{
		std::printf("\nWhere the time goes (ms, medians of %d rounds): the table's pages touched once in a new mapping;\n", kRounds);
		std::printf("reading the file; decoding into a new mapping (its pages' first touch included); sorting the decoded table;\n");
		std::printf("std::sort on a copy of the decoded table, for comparison.\n\n");
		std::printf("%-30s %8s %8s %8s %8s %10s\n", "file", "touch", "read", "decode", "sort", "std::sort");
		for (const auto& row : rows) {
			// Major 999 lies outside the 200 to 206 that main() gives the rows. One file serves
			// all rounds because steps() makes new mappings itself.
			const auto path = write_round_file(row, 999, 0);
			std::vector<double> touch, read, decode, sort, std_sort;
			for (int round = 0; round < kRounds; ++round) {
				const auto figures = steps(path);
				touch.push_back(figures.touch_ms);
				read.push_back(figures.read_ms);
				decode.push_back(figures.decode_ms);
				sort.push_back(figures.sort_ms);
				std_sort.push_back(figures.std_sort_ms);
			}
			std::filesystem::remove(path);
			std::printf("%-30s %8.2f %8.2f %8.2f %8.2f %10.2f\n", row.title, median(touch), median(read), median(decode),
				median(sort), median(std_sort));
		}
	}

	std::vector<Row> rows()
	{
		// Every row is derived from this one sorted table, and the limit loosens or stays equal
		// from row to row.
		const auto sorted = fixtures::sorted_by_id(fixtures::realistic_entries(kEntries, 1));
		return {
			{ "sorted", sorted, 1.3 },
			{ "16 descents", fixtures::with_reversed_stretches(sorted, 16, 2), 1.4 },
			{ "5 stretches of 16 descending", fixtures::with_reversed_stretches(sorted, 5, 16), 1.4 },
			{ "1,000 displaced", fixtures::displaced(sorted, 1'000), 1.4 },
			{ "1% (10,000) displaced", fixtures::displaced(sorted, 10'000), 1.5 },
			{ "10% (100,000) displaced", fixtures::displaced(sorted, 100'000), 1.8 },
			{ "fully shuffled", fixtures::shuffled(sorted, 1), 1.8 },
		};
	}
}

int main(int argc, char** argv)
{
	// The form in which cold_round() starts this program. It is handled before rows() builds
	// anything, so the child's first load meets a fresh process.
	if (argc == 4 && std::string_view(argv[1]) == "--cold") {
		const auto major = static_cast<std::uint16_t>(std::stoi(argv[2]));
		const auto build = static_cast<std::uint16_t>(std::stoi(argv[3]));
		return cold_child(REL::Version(major, 0, 0, build));
	}
	const auto table = rows();
	print_heading();
	bool met = true;
	for (std::size_t i = 0; i < table.size(); ++i) {
		// run() stands to the left of &&, so the remaining rows are still measured after one has
		// missed its target.
		met = run(table[i], static_cast<std::uint16_t>(200 + i)) && met;
	}
	print_steps(table);
	std::printf("\n%s\n", met ? "All targets met." : "Some targets MISSED.");
	return met ? 0 : 1;
}
