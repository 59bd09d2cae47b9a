// Two plug-ins of the framework in one simulated game: Tormelquistravando and
// the example plug-in Greeter, built from the installed package.
//
//   two_plugins_in_one_game.exe <Tormelquistravando.dll> <Greeter.dll> <game folder>
//
// Both load from the game folder's Data\SFSE\Plugins, in this order; the
// first makes the shared table of the address library and the second attaches
// to it; each writes its own log; after the host's message both hooks work.
// Prints both logs, then each failed check, and exits with 1 when one failed.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <fmt/format.h>

#include "REL/Version.h"
#include "SimulatedGame.h"
#include "common/TextConversion.h"
#include "fixtures/LogFiles.h"
#include "fixtures/PluginLoader.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace fs = std::filesystem;

	// Failed checks gather here and do not stop the run, so that the logs and the later checks are
	// still shown.
	std::vector<std::string> failures;

	void Expect(bool holds, std::string failure)
	{
		if (!holds) {
			failures.push_back(std::move(failure));
		}
	}

	std::string Shown(const fs::path& path) { return SFSE::WideToUtf8(path.native()).value_or("?"); }

	// The game folder as the game's own narrow calls name it.
	std::string GameFolderText()
	{
		std::string folder(MAX_PATH, '\0');
		// On success the call returns the length without the closing zero, so this cuts the buffer
		// down to the text.
		folder.resize(::GetCurrentDirectoryA(MAX_PATH, folder.data()));
		return folder + "\\";
	}

	// Copies the DLL under its own name and loads the copy, so the plug-in runs from the game's
	// plug-in folder. The copy throws when the file is already there, which is why wmain empties
	// the game folder first.
	fixtures::LoadedPlugin Install(const fs::path& dll, const fs::path& plugins)
	{
		fs::copy_file(dll, plugins / dll.filename());
		return fixtures::LoadPlugin(plugins / dll.filename());
	}

	std::vector<std::string> ShowLog(std::string_view name)
	{
		const auto file = logfiles::LogFolder() / fmt::format("{}.log", name);
		const auto lines = logfiles::CrLfLines(logfiles::ReadBytes(file));
		fmt::print("\n{}:\n", Shown(file));
		for (const auto& line : lines) {
			fmt::print("  {}\n", line);
		}
		// A log that could not be read has no lines, so it fails here once and then in the
		// searches that follow.
		Expect(!lines.empty(), fmt::format("{} is missing or empty", Shown(file)));
		return lines;
	}

	bool Says(const std::vector<std::string>& lines, std::string_view text)
	{
		for (const auto& line : lines) {
			if (line.find(text) != std::string::npos) {
				return true;
			}
		}
		return false;
	}

	void ExpectRecord(const fixtures::LoadedPlugin& greeter)
	{
		const auto& record = *greeter.record;
		fmt::print("Host: loaded {} v{} by {}, for game version {}\n", record.pluginName,
			REL::Version::from_packed(record.pluginVersion), record.author,
			REL::Version::from_packed(record.compatibleVersions[0]));
		// The zero in the second place closes the list of versions: the plug-in names exactly one
		// game version.
		Expect(std::string_view(record.pluginName) == "Greeter" && std::string_view(record.author) == "A modder" &&
				   record.pluginVersion == REL::Version(1, 0, 0, 0).packed() &&
				   record.compatibleVersions[0] == REL::Version(1, 7, 23, 0).packed() && record.compatibleVersions[1] == 0,
			"Greeter's version record is not the one its CMakeLists.txt gives");
	}

	// Calls the hooked sites as the game would. Before the hooks are in, the texts must begin with
	// the user's folder, afterwards with the game folder. The start alone is compared, because a
	// site may add a subfolder to it.
	void ExpectHooks(std::string_view when, bool installed)
	{
		const auto game_folder = GameFolderText();
		for (const int hook : simgame::Hooks()) {
			const auto outcome = simgame::ReachSite(hook);
			Expect(outcome.text.starts_with(installed ? game_folder : std::string(simgame::kUserFolder)),
				fmt::format("{}: Tormelquistravando's hook {} gives the game {}", when, hook, outcome.text));
		}
		const auto greeting = simgame::Greeting();
		fmt::print("{}: the game's greeting is \"{}\"\n", when, greeting);
		Expect(greeting == (installed ? "Hello from Greeter" : simgame::kGameGreeting),
			fmt::format("{}: the game's greeting is \"{}\"", when, greeting));
	}
}

int wmain(int argc, wchar_t** argv)
{
	// Wrong usage exits with 2, so that it can be told from a failed check, which exits with 1.
	if (argc != 4) {
		std::fputs("usage: two_plugins_in_one_game.exe <Tormelquistravando.dll> <Greeter.dll> <game folder>\n", stderr);
		return 2;
	}
	try {
		// Made absolute before the current directory changes, since a relative path would then
		// name another place.
		const fs::path game = fs::absolute(argv[3]);
		const auto plugins = game / "Data" / "SFSE" / "Plugins";
		// Deletes the folder given on the command line with its whole content, so it must be one
		// made for this test.
		fs::remove_all(game);
		fs::create_directories(plugins);
		// The library has to be in place before a plug-in's load entry runs, as that is where the
		// tables of addresses are expected to be made.
		simgame::WriteAddressLibrary(plugins);
		::SetCurrentDirectoryW(game.c_str());

		fixtures::host::Reset();
		// Both DLLs are loaded before either load entry runs. The version record is data in the
		// DLL, so it can be checked in between.
		const auto first = Install(argv[1], plugins);
		const auto greeter = Install(argv[2], plugins);
		ExpectRecord(greeter);
		// The order of these two calls decides who makes the shared table and who attaches to it;
		// the log checks below depend on it.
		Expect(first.load(fixtures::host::Load()), "Tormelquistravando's SFSEPlugin_Load returned false");
		Expect(greeter.load(fixtures::host::Load()), "Greeter's SFSEPlugin_Load returned false");
		ExpectHooks("Before the host's message", false);
		// Message type 0 makes the plug-ins install their hooks. The result is the number of
		// listeners reached, one for each plug-in.
		Expect(fixtures::host::Deliver(0) == 2, "the host did not reach both listeners");
		ExpectHooks("After the host's message", true);

		const auto first_log = ShowLog("Tormelquistravando");
		const auto greeter_log = ShowLog("Greeter");
		// The rest of the table's name is left out, so the check does not depend on how the name
		// goes on.
		Expect(Says(first_log, "Address library: made the shared table SFSEShared-Offsets-"),
			"Tormelquistravando, loaded first, does not say that it made the shared table");
		Expect(Says(greeter_log, "Address library: attached to the shared table SFSEShared-Offsets-"),
			"Greeter, loaded second, does not say that it attached to the shared table");
		Expect(Says(greeter_log, "Greeter v1.0.0.0") && Says(greeter_log, "The game's greeting now comes from Greeter"),
			"Greeter's log lacks its version line or its hook's line");
		Expect(Says(first_log, fmt::format("({} call sites redirected)", simgame::kHookCount)),
			"Tormelquistravando's log lacks its hooks' line");
	} catch (const std::exception& error) {
		// An exception, for example from a DLL that cannot be copied, becomes one more failure, so
		// those found before it are still printed.
		failures.push_back(error.what());
	}
	for (const auto& failure : failures) {
		fmt::print("FAILED: {}\n", failure);
	}
	return failures.empty() ? 0 : 1;
}
