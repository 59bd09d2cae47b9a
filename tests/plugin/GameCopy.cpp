// One copy of the simulated game for the tests that start several at once:
// writes its address library, says it is ready, waits for the start signal,
// then starts the plug-in as the host would, has the hooks installed and
// checks that every game routine gets its own folder. The plug-in's log goes
// to <game folder>\Documents, so that each copy keeps its own.
//
//   game_copy.exe <game folder> <ready semaphore> <start event> <done semaphore> <end event> <entries> [options]
//     Once its checks are done, the copy says so (<done semaphore>) and ends
//     only on <end event>: a copy that ended at once would close the shared
//     table's mapping, and a copy started with it that has not opened it yet
//     would make a second one. The options:
//     damaged <box event>: the address library is cut short inside its
//       entries; when the plug-in's fatal report shows its box, the copy sets
//       <box event> and then stays in the box, as a player who does not close it.
//     documents <folder>: the Documents folder, in place of <game folder>\Documents.
//     hold <loaded event> <go on event>: once the plug-in's load entry has
//       returned, sets <loaded event> and waits for <go on event> before the
//       host's message.
//     twice: a second copy of the DLL in Data\SFSE\Plugins, as a double
//       download leaves it, is loaded after the first, before the message.
//   game_copy.exe end-holding-lock <lock name>
//     takes the named lock and ends without letting go of it.
//
// Exit code 0 when every check passed; 1 when the plug-in ended the process.
// Prints "plug-in started in <ms> ms" once the plug-in's load entry returned.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "SimulatedGame.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/PluginLoader.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace fs = std::filesystem;

	std::wstring documents_folder;
	HANDLE box_event = nullptr;

	HRESULT WINAPI CopyDocumentsFolder(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path)
	{
		const std::size_t bytes = (documents_folder.size() + 1) * sizeof(wchar_t);
		*path = static_cast<PWSTR>(::CoTaskMemAlloc(bytes));
		std::memcpy(*path, documents_folder.c_str(), bytes);
		return S_OK;
	}

	int WINAPI BoxLeftOpen(HWND, LPCWSTR text, LPCWSTR, UINT)
	{
		std::fwprintf(stderr, L"message box text: %ls\n", text);
		std::fflush(stderr);
		::SetEvent(box_event);
		::Sleep(INFINITE);
		return IDOK;
	}

	bool RoutinesGetTheGameFolder(const std::string& folder)
	{
		bool all = true;
		for (const int hook : simgame::HooksWith(simgame::Routine::path)) {
			simgame::CallPathSite(hook, 1, 2, 3, 5, 6);
			all = all && simgame::LastCall(hook).folder == folder;
		}
		char buffer[MAX_PATH] = {};
		simgame::CallCopySite(buffer, sizeof(buffer));
		return all && folder == buffer;
	}

	void CutInsideTheEntries(const fs::path& library)
	{
		fs::resize_file(library, fs::file_size(library) * 2 / 3);
	}

	// The second copy of a double download, its boxes recorded, its log in the Documents folder.
	struct SecondCopy
	{
		explicit SecondCopy(const fs::path& file) :
			plugin(fixtures::LoadPlugin(file)),
			boxes(fixtures::RecordMessageBoxes(plugin.module)),
			documents(plugin.module, "shell32.dll", "SHGetKnownFolderPath", reinterpret_cast<const void*>(&CopyDocumentsFolder))
		{}

		fixtures::LoadedPlugin plugin;
		fixtures::ImportPatch boxes;
		fixtures::ImportPatch documents;
	};

	int EndHoldingLock(const wchar_t* name)
	{
		const HANDLE lock = ::CreateMutexW(nullptr, FALSE, name);
		if (lock == nullptr || ::WaitForSingleObject(lock, 0) != WAIT_OBJECT_0) {
			std::fprintf(stderr, "the lock was not free\n");
			return 2;
		}
		::ExitProcess(0);
	}
}

namespace
{
	// What the options of the command line ask for.
	struct Options
	{
		bool damaged{ false };
		bool twice{ false };
		HANDLE loaded_event{ nullptr };
		HANDLE go_on_event{ nullptr };
	};

	// Reads the options from argv[first] on; no value when one is unknown.
	std::optional<Options> ReadOptions(int first, int argc, wchar_t** argv)
	{
		Options options;
		for (int i = first; i < argc; ++i) {
			const std::wstring_view option = argv[i];
			if (option == L"damaged" && i + 1 < argc) {
				options.damaged = true;
				box_event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[++i]);
			} else if (option == L"documents" && i + 1 < argc) {
				documents_folder = argv[++i];
			} else if (option == L"hold" && i + 2 < argc) {
				options.loaded_event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[++i]);
				options.go_on_event = ::OpenEventW(SYNCHRONIZE, FALSE, argv[++i]);
			} else if (option == L"twice") {
				options.twice = true;
			} else {
				std::fprintf(stderr, "unknown option %ls\n", argv[i]);
				return std::nullopt;
			}
		}
		return options;
	}

	// Loads the plug-in as the host does once <start event> is set, and checks
	// what the game's routines get; the copy's exit code.
	int Run(const fs::path& folder, HANDLE start, const Options& options)
	{
		::WaitForSingleObject(start, INFINITE);
		fixtures::host::Reset();
		const auto began = std::chrono::steady_clock::now();
		const auto plugin = fixtures::LoadPlugin("Data\\SFSE\\Plugins\\Tormelquistravando.dll");
		const auto boxes = options.damaged ?
			fixtures::ImportPatch(plugin.module, "user32.dll", "MessageBoxW", reinterpret_cast<const void*>(&BoxLeftOpen)) :
			fixtures::RecordMessageBoxes(plugin.module);
		const fixtures::ImportPatch documents(
			plugin.module, "shell32.dll", "SHGetKnownFolderPath", reinterpret_cast<const void*>(&CopyDocumentsFolder));
		bool loaded = plugin.load(fixtures::host::Load());
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
		std::printf("plug-in started in %lld ms\n", static_cast<long long>(took.count()));
		std::fflush(stdout);
		std::size_t listeners = 1;
		std::optional<SecondCopy> second;
		if (options.twice) {
			const fs::path copy = "Data\\SFSE\\Plugins\\Tormelquistravando (1).dll";
			fs::copy_file("Data\\SFSE\\Plugins\\Tormelquistravando.dll", copy, fs::copy_options::overwrite_existing);
			second.emplace(copy);
			loaded = second->plugin.load(fixtures::host::Load()) && loaded;
			listeners = 2;
		}
		if (options.loaded_event != nullptr) {
			::SetEvent(options.loaded_event);
			::WaitForSingleObject(options.go_on_event, INFINITE);
		}
		if (!loaded || fixtures::host::Deliver(0) != listeners) {
			std::fprintf(stderr, "the plug-in did not start\n");
			return 3;
		}
		if (!RoutinesGetTheGameFolder(folder.string() + "\\")) {
			std::fprintf(stderr, "a routine did not get the game folder\n");
			return 4;
		}
		std::printf("all hooks installed\n");
		return 0;
	}
}

int wmain(int argc, wchar_t** argv)
{
	if (argc == 3 && std::wcscmp(argv[1], L"end-holding-lock") == 0) {
		return EndHoldingLock(argv[2]);
	}
	if (argc < 7) {
		std::fprintf(stderr, "usage: game_copy <game folder> <ready semaphore> <start event> <done semaphore> <end event> "
							 "<entries> [options]\n");
		return 2;
	}
	const fs::path folder = argv[1];
	documents_folder = (folder / "Documents").native();
	const auto options = ReadOptions(7, argc, argv);
	if (!options) {
		return 2;
	}
	::SetCurrentDirectoryW(folder.c_str());
	const auto library = simgame::WriteAddressLibrary(folder / "Data" / "SFSE" / "Plugins", { .other_ids = std::stoul(argv[6]) });
	if (options->damaged) {
		CutInsideTheEntries(library);
	}

	const HANDLE ready = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]);
	const HANDLE start = ::OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
	const HANDLE done = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[4]);
	const HANDLE end = ::OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
	if (ready == nullptr || start == nullptr || done == nullptr || end == nullptr || (options->damaged && box_event == nullptr) ||
		(options->loaded_event == nullptr) != (options->go_on_event == nullptr)) {
		std::fprintf(stderr, "no start signal\n");
		return 2;
	}
	::ReleaseSemaphore(ready, 1, nullptr);
	const int code = Run(folder, start, *options);
	std::fflush(stdout);
	std::fflush(stderr);
	::ReleaseSemaphore(done, 1, nullptr);
	::WaitForSingleObject(end, INFINITE);
	return code;
}
