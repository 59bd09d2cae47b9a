// The real plug-in DLL in the simulated game, started by the simulated host:
// each test is the game process, in a game folder of its own.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HookTable.h"
#include "SimulatedGame.h"
#include "common/TextConversion.h"
#include "fixtures/AddressLibraryWriter.h"
#include "fixtures/DocumentsFolder.h"
#include "fixtures/ImportPatch.h"
#include "fixtures/LogFiles.h"
#include "fixtures/PluginLoader.h"
#include "fixtures/SimulatedHost.h"

namespace
{
	namespace fs = std::filesystem;
	namespace host = fixtures::host;
	using testing::AllOf;
	using testing::HasSubstr;

	// Six bytes of jump instruction and the eight bytes of its target address, as StubTarget reads
	// them.
	constexpr std::size_t kStubSize = 14;
	// Time to the millisecond, a field of five characters, the level letter and the message. It
	// has to match the whole first line of a record.
	constexpr const char* kVersionLine = R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[.{5}\] \[I\] Tormelquistravando v5\.0\.0\.0)";
	// A well-formed line that an earlier start could have left. The test of the missing address
	// library puts it into the log and expects it to be gone.
	constexpr const char* kEarlierLog = "[12:00:00.000] [ 1234] [I] Game files now go to C:\\Earlier\\ (7 call sites redirected)\r\n";
	// The plug-in's table leads the sites to this many functions, a stub each.
	constexpr std::size_t kStubCount = DistinctReplacements();

	// How the log line that names the game folder ends.
	std::string SitesRedirected()
	{
		return " (" + std::to_string(simgame::kHookCount) + " call sites redirected)";
	}

	// What ReportSitesThenTerminate writes first.
	std::string SitesStillCallingTheGame(std::size_t count = simgame::kHookCount)
	{
		return "sites still calling the game: " + std::to_string(count) + "\n";
	}

	fs::path LogFile()
	{
		return logfiles::LogFolder() / "Tormelquistravando.log";
	}

	// The log's records: each ends with CRLF; a message may hold line feeds of its own.
	std::vector<std::string> LogRecords()
	{
		const auto bytes = logfiles::ReadBytes(LogFile());
		// A log that ends inside a record fails the test here, before its lines are compared.
		EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << bytes;
		return logfiles::CrLfLines(bytes);
	}

	// How many records' first lines match `pattern`.
	std::size_t CountRecords(const std::vector<std::string>& records, const std::string& pattern)
	{
		const std::regex expression(pattern);
		return static_cast<std::size_t>(std::ranges::count_if(records, [&](const std::string& record) {
			// The pattern must match the whole line, so callers begin it with .* to pass over the
			// time. The record is cut at its first line feed because the dot does not match one;
			// without a line feed the record is taken whole.
			return std::regex_match(record.substr(0, record.find('\n')), expression);
		}));
	}

	// The five bytes of a near call: the opcode 0xE8 and a displacement of four bytes.
	std::array<std::uint8_t, 5> SiteBytes(int hook)
	{
		std::array<std::uint8_t, 5> bytes{};
		std::memcpy(bytes.data(), reinterpret_cast<const void*>(simgame::SiteAddress(hook)), bytes.size());
		return bytes;
	}

	std::uintptr_t CallTarget(int hook)
	{
		std::int32_t displacement = 0;
		std::memcpy(&displacement, reinterpret_cast<const void*>(simgame::SiteAddress(hook) + 1), 4);
		// The displacement counts from the end of the five-byte call. A site at 0x1000 with the
		// displacement 0x30040 leads to 0x1000 + 5 + 0x30040 = 0x31045; a negative one leads below
		// the site.
		return simgame::SiteAddress(hook) + 5 + displacement;
	}

	// Reads where the sites lead at the moment of the call, so after an installation it gives the
	// stubs. Hook numbers start at 1 and the array at 0.
	std::array<std::uintptr_t, simgame::kHookCount> OriginalTargets()
	{
		std::array<std::uintptr_t, simgame::kHookCount> targets{};
		for (const int hook : simgame::Hooks()) {
			targets[hook - 1] = CallTarget(hook);
		}
		return targets;
	}

	// Set before the plug-in starts: where each site called the game's routine.
	std::array<std::uintptr_t, simgame::kHookCount> original_targets{};

	DWORD SiteProtection(int hook)
	{
		MEMORY_BASIC_INFORMATION info{};
		::VirtualQuery(reinterpret_cast<const void*>(simgame::SiteAddress(hook)), &info, sizeof(info));
		return info.Protect;
	}

	// Stands in for the plug-in's import of TerminateProcess: tells the parent
	// how many sites still call the game's own routines when the process ends,
	// and how many were left writable.
	BOOL WINAPI ReportSitesThenTerminate(HANDLE process, UINT code)
	{
		int untouched = 0;
		int writable = 0;
		for (const int hook : simgame::Hooks()) {
			// A site counts when it is still a call and still leads where it did before the start.
			// One whose opcode a test has overwritten is therefore not counted.
			untouched += SiteBytes(hook)[0] == 0xE8 && CallTarget(hook) == original_targets[hook - 1];
			// Anything but read and execute counts as left writable, so a page that was not put
			// back shows in the parent's match.
			writable += SiteProtection(hook) != PAGE_EXECUTE_READ;
		}
		std::fprintf(stderr, "sites still calling the game: %d\nsites left writable: %d\n", untouched, writable);
		// TerminateProcess runs no exit handlers, so text still in a buffer would be lost and the
		// parent could not match it.
		std::fflush(stderr);
		// This call goes through the test program's own import, which is not patched, so it really
		// ends the process.
		return ::TerminateProcess(process, code);
	}

	class PluginInGame : public testing::Test
	{
	protected:
		// Builds a game folder for the test, makes it the current directory and puts the log, the
		// host and the simulated game back to their start. The targets of the sites are noted
		// last, while the plug-in is not yet loaded.
		void SetUp() override
		{
			const auto* test = testing::UnitTest::GetInstance()->current_test_info();
			std::string name = std::string(test->test_suite_name()) + "." + test->name();
			// The names of parameterised tests contain slashes, which would make nested folders.
			std::ranges::replace(name, '/', '_');
			game_folder_ = FoldersRoot() / name;
			// A death test's child runs this again while the parent sits in the folder.
			std::error_code in_use;
			fs::remove_all(game_folder_, in_use);
			fs::create_directories(plugins_folder());
			// Files may still be there when the removal above failed, and without this option the
			// copy would then throw.
			fs::copy_file(fixtures::BuiltPluginFile(), plugins_folder() / "Tormelquistravando.dll",
				fs::copy_options::overwrite_existing);
			// The plug-in takes the current directory for the game folder, and StartPlugin loads
			// the DLL by a path relative to it.
			ASSERT_TRUE(::SetCurrentDirectoryW(game_folder_.c_str()));
			// The log lies outside the game folder, so removing that folder does not remove the
			// records of an earlier test.
			fs::remove(LogFile());
			host::Reset();
			simgame::ForgetCalls();
			original_targets = OriginalTargets();
		}

		// Where the tests' game folders are made.
		virtual fs::path FoldersRoot() const { return "C:\\e2e"; }
		fs::path plugins_folder() const { return game_folder_ / "Data" / "SFSE" / "Plugins"; }
		// A narrow text, fit for folder names that the code page can spell; tests in other folders
		// compare with shown_folder.
		std::string game_folder_text() const { return game_folder_.string() + "\\"; }

		void WriteLibrary(const simgame::LibraryOptions& options = {})
		{
			simgame::WriteAddressLibrary(plugins_folder(), options);
		}

		// The host's side: load the DLL from Data\SFSE\Plugins and call its load entry.
		bool StartPlugin()
		{
			plugin_ = fixtures::LoadPlugin("Data\\SFSE\\Plugins\\Tormelquistravando.dll");
			// The patches go in after the DLL is loaded, as they need its module, and before its
			// load entry runs, so that a fatal stop at start-up already writes its box to the
			// test's output and reports the sites.
			boxes_.reset(new fixtures::ImportPatch(fixtures::RecordMessageBoxes(plugin_.module)));
			exits_ = std::make_unique<fixtures::ImportPatch>(plugin_.module, "kernel32.dll", "TerminateProcess",
				reinterpret_cast<const void*>(&ReportSitesThenTerminate));
			return plugin_.load(host::Load());
		}

		// The plug-in's code lies within its module image.
		bool InPlugin(std::uintptr_t address) const
		{
			// The module handle is the address of the image, and its headers give the image's
			// size. An address in the plug-in's code lies between the two ends.
			const auto base = reinterpret_cast<std::uintptr_t>(plugin_.module);
			const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(plugin_.module);
			const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
			return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
		}

		// The caption, style and owner lines of a recorded box. With an empty argument it checks
		// these three alone, whatever the text says.
		static std::string FatalBox(const std::string& message_start)
		{
			return "message box caption: Tormelquistravando.dll\nmessage box style: 0, owner: null\n" + message_start;
		}

		fs::path game_folder_;
		// Members go in reverse order, so the patches below are undone before this one is
		// destroyed.
		fixtures::LoadedPlugin plugin_;
		std::unique_ptr<fixtures::ImportPatch> boxes_;
		std::unique_ptr<fixtures::ImportPatch> exits_;
	};

	// What a stub at `address` jumps to; fails the test unless it is a stub.
	std::uintptr_t StubTarget(std::uintptr_t stub)
	{
		const auto* bytes = reinterpret_cast<const std::uint8_t*>(stub);
		// An indirect jump through the memory right behind it: the displacement is zero, so the
		// target is read from the eight bytes that follow these six.
		const std::array<std::uint8_t, 6> jump{ 0xFF, 0x25, 0, 0, 0, 0 };
		EXPECT_TRUE(std::equal(jump.begin(), jump.end(), bytes)) << "no absolute jump at the stub";
		std::uintptr_t target = 0;
		std::memcpy(&target, bytes + 6, sizeof(target));
		return target;
	}

	TEST_F(PluginInGame, StartsUpInTheHostsOrder)
	{
		// The sites' IDs come after these, which end far below the smallest of them.
		WriteLibrary({ .other_ids = 1000 });
		EXPECT_TRUE(StartPlugin());

		// The order counts: the plug-in asks for its handle first and then for the interfaces 1 to
		// 4.
		const std::vector<host::LoadCall> expected{ host::HandleCall(), host::QueryCall(1), host::QueryCall(2),
			host::QueryCall(3), host::QueryCall(4) };
		EXPECT_EQ(host::Calls(), expected);
		ASSERT_EQ(host::TrampolineRequests().size(), 1u);
		EXPECT_EQ(host::TrampolineRequests()[0].handle, host::kHandle);
		// Room for nine stubs of 14 bytes, which take 126.
		EXPECT_EQ(host::TrampolineRequests()[0].size, 128u);
		ASSERT_EQ(host::Registrations().size(), 1u);
		EXPECT_EQ(host::Registrations()[0].handle, host::kHandle);
		EXPECT_EQ(host::Registrations()[0].sender, "SFSE");

		const auto records = LogRecords();
		ASSERT_GE(records.size(), 3u);
		EXPECT_TRUE(std::regex_match(records[0], std::regex(kVersionLine))) << records[0];
		EXPECT_TRUE(records[1].ends_with("] [I] Game 1.7.23.0 (Microsoft Store build)")) << records[1];
		// The entries are the 1000 other IDs asked for above and one for each hook.
		EXPECT_TRUE(records[2].ends_with("] [I] Address library versionlib-1-7-23-0-1.bin (format 2, " +
			std::to_string(1000 + simgame::kHookCount) + " entries)"))
			<< records[2];
		EXPECT_EQ(CountRecords(records, R"(.*\[[WEC]\] .*)"), 0u);
	}

	TEST_F(PluginInGame, ChangesNothingBeforeMessageTypeZero)
	{
		WriteLibrary();
		std::array<std::array<std::uint8_t, 5>, simgame::kHookCount> before{};
		for (const int hook : simgame::Hooks()) {
			before[hook - 1] = SiteBytes(hook);
		}
		ASSERT_TRUE(StartPlugin());
		for (std::uint32_t type : { 1u, 2u, 7u, 0xFFFFFFFFu }) {
			// The listener is reached each time, so the unchanged sites below mean that it ignored
			// the message and not that it missed it.
			EXPECT_EQ(host::Deliver(type), 1u);
		}
		for (const int hook : simgame::Hooks()) {
			EXPECT_EQ(SiteBytes(hook), before[hook - 1]) << "hook " << hook;
		}
		// Checks the effect as well as the bytes: the game's routine still gets the user's folder.
		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		EXPECT_EQ(simgame::LastCall(1).folder, simgame::kUserFolder);
	}

	TEST_F(PluginInGame, MessageTypeZeroLeadsEverySiteThroughAStubToItsReplacement)
	{
		// The block comes from the host here, so the test knows its address and can look into it.
		host::GiveTrampolineMemory(reinterpret_cast<const void*>(simgame::SiteAddress(1)));
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		ASSERT_EQ(host::TrampolineRequests().size(), 1u);
		const auto* block = static_cast<const std::uint8_t*>(host::TrampolineRequests()[0].block);
		ASSERT_NE(block, nullptr);
		EXPECT_TRUE(std::all_of(block, block + 128, [](std::uint8_t byte) { return byte == 0xCC; }));

		ASSERT_EQ(host::Deliver(0), 1u);

		std::set<std::uintptr_t> stubs;
		std::array<std::uintptr_t, simgame::kHookCount> targets{};
		for (const int hook : simgame::Hooks()) {
			SCOPED_TRACE(hook);
			EXPECT_EQ(SiteBytes(hook)[0], 0xE8);
			const auto stub = CallTarget(hook);
			// The difference is unsigned: a stub below the block would give a huge value, so the
			// one comparison covers both ends.
			const auto offset = stub - reinterpret_cast<std::uintptr_t>(block);
			EXPECT_LT(offset, 128u);
			EXPECT_EQ(offset % kStubSize, 0u);
			stubs.insert(stub);
			targets[hook - 1] = StubTarget(stub);
			EXPECT_TRUE(InPlugin(targets[hook - 1]));
		}
		EXPECT_EQ(stubs.size(), kStubCount);
		for (const int hook : simgame::Hooks()) {
			for (const int other : simgame::Hooks()) {
				// Two sites share a stub exactly when their rows name the same replacement. A stub
				// too many fails this, and so does one shared by different functions.
				EXPECT_EQ(CallTarget(hook) == CallTarget(other), kHooks[hook - 1].replacement == kHooks[other - 1].replacement)
					<< "hooks " << hook << " and " << other;
			}
		}
		EXPECT_EQ(std::set<std::uintptr_t>(targets.begin(), targets.end()).size(), kStubCount);
		// The part behind the last stub keeps its fill of 0xCC, the breakpoint instruction, so a
		// stray jump into it would stop at once.
		EXPECT_TRUE(std::all_of(block + kStubCount * kStubSize, block + 128, [](std::uint8_t byte) { return byte == 0xCC; }));
	}

	TEST_F(PluginInGame, PathRoutinesGetTheGameFolderAndEverythingElseUnchanged)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		for (const int hook : simgame::HooksWith(simgame::Routine::path)) {
			SCOPED_TRACE(hook);
			// The values differ from each other and use the upper 32 bits, so a swapped or
			// shortened argument shows. On 64-bit Windows the fifth and sixth travel on the stack,
			// where a replacement has to hand them on itself.
			const std::uint64_t first = 0x1000u * hook, fifth = 0xFFFF'FFFF'FFFF'FFF5ull, sixth = 0x6666'0000'0000'0006ull;
			const auto result = simgame::CallPathSite(hook, first, ~first, 0xC0FFEE, fifth, sixth);
			// The result is made from the first and sixth arguments, so it also shows that the
			// routine's return value comes back through the replacement.
			EXPECT_EQ(result, simgame::ExpectedPathResult(first, sixth));
			const auto& call = simgame::LastCall(hook);
			EXPECT_EQ(call.count, 1);
			EXPECT_EQ(call.arguments[0], first);
			EXPECT_EQ(call.arguments[1], ~first);
			EXPECT_EQ(call.arguments[2], 0xC0FFEEu);
			EXPECT_EQ(call.folder, game_folder_text());
			// Index 3 is passed over: the fourth argument is the folder, the one thing the
			// replacement changes.
			EXPECT_EQ(call.arguments[4], fifth);
			EXPECT_EQ(call.arguments[5], sixth);
		}
	}

	TEST_F(PluginInGame, MOTDRoutinesAreReplacedByTheGameFolderFill)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		for (const int hook : simgame::HooksWith(simgame::Routine::motd)) {
			SCOPED_TRACE(hook);
			// Eight bytes more than the game's buffer has, so that a fill past its end can be
			// seen.
			std::string buffer(simgame::kMOTDBufferSize + 8, '\x5A');
			EXPECT_EQ(simgame::CallMOTDSite(hook, buffer.data()), 0);
			EXPECT_EQ(std::string(buffer.c_str()), game_folder_text() + "Data\\Textures\\MOTD_Media\\");
			EXPECT_EQ(buffer.substr(simgame::kMOTDBufferSize), std::string(8, '\x5A'));
			// The game's own routine must not run at all, or it could put its own folder into the
			// buffer.
			EXPECT_EQ(simgame::LastCall(hook).count, 0);
		}
	}

	// What the game ends with at a site of each kind once the plug-in is in:
	// every row of the table gets its kind's check here.
	simgame::SiteOutcome ExpectedOutcome(ReplacementKind kind, const std::string& game_folder)
	{
		switch (kind) {
		case ReplacementKind::forward_with_game_folder:
			return { game_folder, true, 0 };
		case ReplacementKind::motd_fill:
			return { game_folder + "Data\\Textures\\MOTD_Media\\", false, 0 };
		case ReplacementKind::folder_copy:
			return { game_folder, false, 0 };
		}
		// A kind without a case ends here with an empty text, which no folder equals, so its row
		// fails until the kind gets a case of its own.
		return {};
	}

	TEST_F(PluginInGame, EverySiteGivesTheGameWhatItsKindOfReplacementMakes)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		for (std::size_t row = 0; row < kHookCount; ++row) {
			// Rows of the table count from 0 and hooks from 1: row 0 is hook 1.
			const auto hook = static_cast<int>(row + 1);
			const auto expected = ExpectedOutcome(kHooks[row].replacement.kind, game_folder_text());
			const auto outcome = simgame::ReachSite(hook);
			SCOPED_TRACE(testing::Message() << "hook " << hook << ", " << KindName(kHooks[row].replacement.kind));
			EXPECT_EQ(outcome.text, expected.text);
			EXPECT_EQ(outcome.routine_called, expected.routine_called);
			EXPECT_EQ(outcome.status, expected.status);
		}
	}

	TEST_F(PluginInGame, FolderCopyIsReplacedByABoundedCopyOfTheGameFolder)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		const auto expected = game_folder_text();

		// The text, its closing zero and eight guard bytes; the site is told of the first two
		// parts only.
		std::string exact(expected.size() + 1 + 8, '\x5A');
		EXPECT_EQ(simgame::CallCopySite(exact.data(), expected.size() + 1), 0);
		EXPECT_EQ(std::string(exact.c_str()), expected);
		EXPECT_EQ(exact.substr(expected.size() + 1), std::string(8, '\x5A'));

		// Here the stated size equals the text's length, so the closing zero has no room. The copy
		// must fail and leave an empty text, not one that is cut short and names another folder.
		std::string short_by_one(expected.size() + 8, '\x5A');
		EXPECT_NE(simgame::CallCopySite(short_by_one.data(), expected.size()), 0);
		EXPECT_EQ(short_by_one[0], '\0');
		EXPECT_EQ(short_by_one.substr(expected.size()), std::string(8, '\x5A'));

		EXPECT_NE(simgame::CallCopySite(nullptr, 260), 0);
		// None of the three copies above reached the game's own routine.
		EXPECT_EQ(simgame::LastCall(simgame::CopyHook()).count, 0);
	}

	TEST_F(PluginInGame, SecondMessageTypeZeroIsIgnored)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		// Despite the function's name these are the stubs, read after the first installation; the
		// second message must not move them.
		const auto patched = OriginalTargets();
		host::Deliver(0);
		EXPECT_EQ(OriginalTargets(), patched);
		const auto redirected = "] [I] Game files now go to " + game_folder_text() + SitesRedirected();
		// Exactly one line: a second installation would write it again.
		EXPECT_EQ(std::ranges::count_if(LogRecords(), [&](const std::string& record) { return record.ends_with(redirected); }), 1)
			<< redirected;
		for (const int hook : simgame::Hooks()) {
			EXPECT_EQ(SiteProtection(hook), static_cast<DWORD>(PAGE_EXECUTE_READ)) << "hook " << hook;
		}
		simgame::CallPathSite(2, 1, 2, 3, 5, 6);
		// One call at the site makes one call of the game's routine, also after the repeated
		// message.
		EXPECT_EQ(simgame::LastCall(2).count, 1);
		EXPECT_EQ(simgame::LastCall(2).folder, game_folder_text());
	}

	// How the host answers the trampoline request; the plug-in works either way.
	enum class TrampolineOffer
	{
		none,          // no trampoline interface
		null_block,    // the interface gives no memory
		host_block     // the interface gives memory near the game
	};

	void PrintTo(TrampolineOffer offer, std::ostream* out)
	{
		// In the order of the enumerators, whose values are the indexes; a new offer needs its
		// name at the same place.
		constexpr std::array<const char*, 3> names{ "NoInterface", "NullBlock", "HostBlock" };
		*out << names[static_cast<std::size_t>(offer)];
	}

	std::string OfferName(const testing::TestParamInfo<TrampolineOffer>& offer)
	{
		// Goes through PrintTo above. GoogleTest takes these texts as parts of test names, so they
		// hold letters alone.
		return testing::PrintToString(offer.param);
	}

	class PluginWithTrampolineOffer : public PluginInGame, public testing::WithParamInterface<TrampolineOffer>
	{};

	TEST_P(PluginWithTrampolineOffer, InstallsAllHooks)
	{
		switch (GetParam()) {
		case TrampolineOffer::none:
			// The offer is set before the start, because the plug-in makes its request in its load
			// entry.
			host::Withhold(SFSE::TrampolineInterface::kId);
			break;
		case TrampolineOffer::null_block:
			host::RefuseTrampolineMemory();
			break;
		case TrampolineOffer::host_block:
			host::GiveTrampolineMemory(reinterpret_cast<const void*>(simgame::SiteAddress(1)));
			break;
		}
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		// Without the interface there is nothing to ask, so the host sees no request; in the other
		// two cases it sees one.
		EXPECT_EQ(host::TrampolineRequests().size(), GetParam() == TrampolineOffer::none ? 0u : 1u);
		host::Deliver(0);
		const auto first_stub = std::ranges::min(OriginalTargets());
		for (const int hook : simgame::Hooks()) {
			const auto stub = CallTarget(hook);
			// The stubs lie together: none is further from the lowest than the stubs before it
			// take up. This holds for the host's block as well as for the plug-in's own.
			EXPECT_LT(stub - first_stub, kStubCount * kStubSize) << "hook " << hook;
			const auto distance = static_cast<std::int64_t>(stub - simgame::SiteAddress(hook));
			// A near call holds a signed 32-bit displacement, so a stub further than 2 GiB away
			// could not be reached.
			EXPECT_LT(std::abs(distance), std::int64_t{ 1 } << 31);
		}
		simgame::CallPathSite(3, 1, 2, 3, 5, 6);
		EXPECT_EQ(simgame::LastCall(3).folder, game_folder_text());
		const auto records = LogRecords();
		ASSERT_GE(records.size(), 2u);
		// The installation ends with two lines in this order: where the files go, then where the
		// stubs are.
		EXPECT_THAT(records[records.size() - 2], HasSubstr("] [I] Game files now go to "));
		const std::string block = GetParam() == TrampolineOffer::host_block ? "the host's trampoline block"
		                                                                     : "a trampoline block of the plug-in's own";
		EXPECT_TRUE(records.back().ends_with("] [I] The redirected calls go through " + std::to_string(kStubCount * kStubSize) + " bytes of stubs in " + block))
			<< records.back();
	}

	INSTANTIATE_TEST_SUITE_P(Offers, PluginWithTrampolineOffer,
		testing::Values(TrampolineOffer::none, TrampolineOffer::null_block, TrampolineOffer::host_block), OfferName);

	TEST_F(PluginInGame, SteamBuildReadsTheLibraryWithoutStoreSuffix)
	{
		const auto steam_api = fs::path(fixtures::BuiltPluginFile()).parent_path() / "steam_api64.dll";
		// The plug-in takes a process with this library loaded for the Steam build, so it has to
		// be there before the start. It lies beside the built plug-in.
		ASSERT_NE(::LoadLibraryW(steam_api.c_str()), nullptr);
		WriteLibrary({ .steam = true });
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		simgame::CallPathSite(4, 1, 2, 3, 5, 6);
		EXPECT_EQ(simgame::LastCall(4).folder, game_folder_text());
		// Both lines must name the Steam build: the second one by a file name without the -1 that
		// the Microsoft Store build's library has.
		EXPECT_EQ(CountRecords(LogRecords(), R"(.*\] \[I\] Game 1\.7\.23\.0 \(Steam build\))"), 1u);
		EXPECT_EQ(CountRecords(LogRecords(), R"(.*\] \[I\] Address library versionlib-1-7-23-0\.bin .*)"), 1u);
	}

	TEST_F(PluginInGame, RefusedRegistrationLeavesTheGameUnchanged)
	{
		host::AcceptListeners(false);
		WriteLibrary();
		// The load entry still returns true: the plug-in stays loaded, logs one error, and the
		// game runs on with its own folders.
		EXPECT_TRUE(StartPlugin());
		const auto records = LogRecords();
		EXPECT_EQ(CountRecords(records, R"(.*\[E\] .*)"), 1u);
		EXPECT_EQ(CountRecords(records, R"(.*\[E\] Failed to register messaging listener for SFSE)"), 1u);
		// With the registration refused, the message reaches no listener and nothing can install
		// the hooks.
		EXPECT_EQ(host::Deliver(0), 0u);
		EXPECT_EQ(OriginalTargets(), original_targets);
	}

	TEST_F(PluginInGame, NoMessagingInterfaceLeavesTheGameUnchanged)
	{
		host::Withhold(SFSE::MessagingInterface::kId);
		WriteLibrary();
		EXPECT_TRUE(StartPlugin());
		const auto records = LogRecords();
		EXPECT_EQ(CountRecords(records, R"(.*\[E\] Failed to register messaging listener for SFSE)"), 1u);
		// Without the interface no registration is even tried, yet the log gets the same error as
		// for a refused one.
		EXPECT_TRUE(host::Registrations().empty());
		EXPECT_EQ(OriginalTargets(), original_targets);
	}

	// After a game update an earlier start's log is often there: the player must send this start's.
	TEST_F(PluginInGame, MissingAddressLibraryEndsTheGameAtStartAndItsLog)
	{
		fixtures::write_file(LogFile(), kEarlierLog);
		// The test program is the game's executable, and its folder is not the game folder.
		std::wstring program(MAX_PATH, L'\0');
		// The call returns the length of the path, which cuts the buffer to the text.
		program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
		// The file is looked for below the current directory, but the advice names the program's
		// own folder as the place to put it: starting from a wrong folder is the likelier cause
		// when the two differ.
		const auto message = "Failed to find address library file: \n" +
			(plugins_folder() / "versionlib-1-7-23-0-1.bin").string() + "\nThe game was started in " +
			game_folder_.string() + " and not in its own folder " +
			fs::path(program).parent_path().string() +
			". A shortcut's or mod manager's \"Start in\" must be the game folder.\n"
			"Get versionlib-1-7-23-0-1.bin, the address library for game version 1.7.23.0 (Microsoft Store build), from "
			"its page on Nexus Mods, and put it into " +
			(fs::path(program).parent_path() / "Data\\SFSE\\Plugins").string() + ".";
		// The statement runs in a child process. The parent matches the child's error output and
		// afterwards reads the log the child left on disk.
		EXPECT_EXIT(StartPlugin(), testing::ExitedWithCode(1),
			AllOf(HasSubstr("message box text: "), HasSubstr("): " + message + "\n"), HasSubstr(FatalBox(""))));
		const auto records = LogRecords();
		// Exactly three records, so the line of the earlier start is no longer there.
		ASSERT_EQ(records.size(), 3u);
		EXPECT_TRUE(std::regex_match(records.front(), std::regex(kVersionLine))) << records.front();
		EXPECT_TRUE(records[1].ends_with("] [I] Game 1.7.23.0 (Microsoft Store build)")) << records[1];
		EXPECT_TRUE(records.back().ends_with("] [C] " + message)) << records.back();
		std::printf("the log after a missing address library:\n%s\n%s\n%s\n", records[0].c_str(), records[1].c_str(),
			records[2].c_str());
	}

	TEST_F(PluginInGame, AddressLibraryOfAnotherVersionEndsTheGameAtStartAndItsLog)
	{
		constexpr const char* kMismatch = "Address library version mismatch.\nRead-in: 1.7.24.0\n"
										  "The game is 1.7.23.0; versionlib-1-7-23-0-1.bin holds the addresses of 1.7.24.0.\n"
										  "Get the address library for game version 1.7.23.0 (Microsoft Store build) in its place.";
		// The file has the name of the running version but another version inside, so it is found
		// and then refused by its header.
		WriteLibrary({ .header_version = { 1, 7, 24, 0 } });
		EXPECT_EXIT(StartPlugin(), testing::ExitedWithCode(1),
			AllOf(HasSubstr(std::string("): ") + kMismatch + "\n"), HasSubstr(FatalBox(""))));
		const auto records = LogRecords();
		ASSERT_EQ(records.size(), 3u);
		EXPECT_TRUE(std::regex_match(records.front(), std::regex(kVersionLine))) << records.front();
		EXPECT_TRUE(records[1].ends_with("] [I] Game 1.7.23.0 (Microsoft Store build)")) << records[1];
		EXPECT_TRUE(records.back().ends_with(std::string("] [C] ") + kMismatch)) << records.back();
	}

	TEST_F(PluginInGame, MissingIdEndsTheGameBeforeAnySiteIsPatched)
	{
		WriteLibrary({ .missing_id = 139689 });
		// Both steps run in the child as one comma expression, so the sites of this process stay
		// as they were.
		EXPECT_EXIT((StartPlugin(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr("): Failed to find the id within the address library: 139689\nCompiled IDDatabase version: 2\n"),
				HasSubstr(SitesStillCallingTheGame())));
		const auto records = LogRecords();
		ASSERT_FALSE(records.empty());
		EXPECT_THAT(records.back(), HasSubstr("] [C] Failed to find the id within the address library: 139689\n"
											  "Compiled IDDatabase version: 2\n"));
		EXPECT_TRUE(records.back().ends_with("and thus does not support it.\nRemove the plug-in until an update of it or "
											 "of the address library supports this game version (copy the saves in the game "
											 "folder back to Documents first).")) << records.back();
	}

	TEST_F(PluginInGame, SiteWithoutACallEndsTheGameBeforeAnySiteIsPatched)
	{
		WriteLibrary();
		// The child runs the test from its beginning, so it too has overwritten the site by the
		// time it starts the plug-in. The value goes back after the match for the parent's sake.
		auto* site = reinterpret_cast<std::uint8_t*>(simgame::SiteAddress(4));
		DWORD protection = 0;
		ASSERT_TRUE(::VirtualProtect(site, 1, PAGE_EXECUTE_READWRITE, &protection));
		*site = 0x90;
		// One site fewer is counted below: site 4 no longer holds a call, so
		// ReportSitesThenTerminate leaves it out although the plug-in did not touch it.
		EXPECT_EXIT((StartPlugin(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr("): Hook 4 (ID 139722 + 0x23) expects a call instruction (0xE8) but found 0x90.\n"
							"This game version is not supported; no hook was installed.\n"
							"If another script extender plug-in changes the game's folders too, remove one of the two. "
							"Otherwise remove this plug-in until an update supports this game version (copy the saves in "
							"the game folder back to Documents first).\n"),
				HasSubstr(SitesStillCallingTheGame(simgame::kHookCount - 1))));
		*site = 0xE8;
		EXPECT_EQ(CountRecords(LogRecords(), R"(.*\[C\] Hook 4 \(ID 139722 \+ 0x23\) expects a call instruction.*)"), 1u);
	}

	DWORD WINAPI NoCurrentDirectory(DWORD, LPWSTR)
	{
		::SetLastError(ERROR_ACCESS_DENIED);
		// Zero is how this function reports failure; the code set before it says why.
		return 0;
	}

	HANDLE WINAPI DenyFileCreation(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
	{
		::SetLastError(ERROR_ACCESS_DENIED);
		return INVALID_HANDLE_VALUE;
	}

	// A game folder the game cannot use, through one of the plug-in's system calls.
	struct FolderRefusal
	{
		const char* label;
		const char* function;  // in kernel32.dll
		const void* replacement;
		// Builds the expected text from the folder, which is known only once the test has its own.
		std::string (*message)(const std::string& folder);
	};

	void PrintTo(const FolderRefusal& refusal, std::ostream* out)
	{
		*out << refusal.label;
	}

	class PluginInRefusedFolder : public PluginInGame, public testing::WithParamInterface<FolderRefusal>
	{};

	TEST_P(PluginInRefusedFolder, EndsTheGameBeforeAnySiteIsPatched)
	{
		const auto& refusal = GetParam();
		WriteLibrary();
		const auto message = refusal.message(game_folder_text());
		// The patch goes in between start-up and the message, so start-up runs with the real
		// function and the installation alone meets the refusal. Zero writable sites shows that
		// the folder is checked without leaving a page open.
		EXPECT_EXIT(
			{
				StartPlugin();
				const fixtures::ImportPatch patch(plugin_.module, "kernel32.dll", refusal.function, refusal.replacement);
				host::Deliver(0);
			},
			testing::ExitedWithCode(1),
			AllOf(HasSubstr("message box text: plugin/FolderTexts.cpp("), HasSubstr("): " + message + "\n"),
				HasSubstr(SitesStillCallingTheGame() + "sites left writable: 0\n")));
		std::printf("message box text: %s\n", message.c_str());
	}

	// The two ways a folder fails: its name cannot be read, or no file can be made in it. The code
	// 0x00000005 in the second text is the ERROR_ACCESS_DENIED that DenyFileCreation sets.
	INSTANTIATE_TEST_SUITE_P(Folders, PluginInRefusedFolder,
		testing::Values(
			FolderRefusal{ "Unreadable", "GetCurrentDirectoryW", reinterpret_cast<const void*>(&NoCurrentDirectory),
				[](const std::string&) {
					return std::string("The game's folder (the current directory) could not be read.\n"
									   "No game file was redirected, so the game would otherwise write into the root of the drive.\n"
									   "Start the game again through the script extender, from its own folder.");
				} },
			FolderRefusal{ "NotWritable", "CreateFileW", reinterpret_cast<const void*>(&DenyFileCreation),
				[](const std::string& folder) {
					return "The game's folder cannot be written to: " + folder +
						"\nCreating a file there failed with code 0x00000005, so the game could not keep its saves and "
						"settings there. No game file was redirected.\n"
						"Move the game to a folder you can write to, for example C:\\Games\\Starfield, or remove the "
						"plug-in to keep these files in Documents\\My Games\\Starfield.";
				} }),
		[](const testing::TestParamInfo<FolderRefusal>& info) { return std::string(info.param.label); });

	// The plug-in's file creations, passed on to the system.
	std::vector<std::wstring> created_files;
	HANDLE WINAPI RecordFileCreation(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
		DWORD disposition, DWORD flags, HANDLE template_file)
	{
		created_files.emplace_back(name);
		// The patch is in the plug-in's imports, so this call from the test program goes to the
		// system and not back here.
		return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
	}

	TEST_F(PluginInGame, TheWriteCheckLeavesNothingInTheGameFolder)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		{
			// Set after start-up, so the files made there are not recorded, and undone at the end
			// of the block, before the results are looked at.
			const fixtures::ImportPatch recording(plugin_.module, "kernel32.dll", "CreateFileW",
				reinterpret_cast<const void*>(&RecordFileCreation));
			host::Deliver(0);
		}
		// One creation: the first name was free, so no second one was tried.
		ASSERT_EQ(created_files.size(), 1u);
		// The check uses the long form of the path, so the parent folder carries its prefix.
		EXPECT_EQ(fs::path(created_files[0]).parent_path(), L"\\\\?\\" + game_folder_.native());
		std::vector<fs::path> entries;
		std::ranges::copy(fs::directory_iterator(game_folder_), std::back_inserter(entries));
		// Data is what SetUp made; the check's own file is gone again.
		EXPECT_EQ(entries, std::vector<fs::path>{ game_folder_ / "Data" });
		EXPECT_NE(CallTarget(1), original_targets[0]) << "the check let the hooks be installed";
	}

	// The last line of a refusal of sites that the address library places wrong.
	constexpr std::string_view kGetTheLibraryAgain =
		"Download the address library for your game version again; if this box comes back, report it on the plug-in's "
		"page, with your log.\n";

	TEST_F(PluginInGame, SiteOutsideTheGameCodeEndsTheGameBeforeAnySiteIsRead)
	{
		// Makes the library place this ID outside the game's code. The stop has to come before the
		// site is read, as such an address need not be readable.
		WriteLibrary({ .far_id = 139689 });
		EXPECT_EXIT((StartPlugin(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr("message box text: plugin/Hooks.cpp("),
				HasSubstr("): Hook 3 (ID 139689 + 0x2A7) lies outside the game's code.\n"
						  "The address library does not fit this game; no hook was installed.\n" +
					std::string(kGetTheLibraryAgain)),
				HasSubstr(SitesStillCallingTheGame())));
	}

	TEST_F(PluginInGame, OverlappingSitesEndTheGameBeforeAnySiteIsRead)
	{
		// Places two sites 3 bytes apart. A call takes 5, so writing one would destroy 2 bytes of
		// the other.
		WriteLibrary({ .overlapping_id = 134326 });
		EXPECT_EXIT((StartPlugin(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr("): Hook 6 (ID 134326 + 0x14B) overlaps Hook 5 (ID 134324 + 0x239): "
							"their call sites lie 3 bytes apart, and a call takes 5.\n"
							"The address library does not fit this game; no hook was installed.\n" +
					std::string(kGetTheLibraryAgain)),
				HasSubstr(SitesStillCallingTheGame() + "sites left writable: 0\n")));
	}

	// The plug-in's VirtualProtect, refusing for the page of hook 3's site only.
	BOOL WINAPI RefuseHook3(void* address, SIZE_T size, DWORD protection, DWORD* previous)
	{
		const auto start = reinterpret_cast<std::uintptr_t>(address);
		// True when the range holds the first byte of the site. The first comparison keeps the
		// unsigned subtraction from wrapping round for a range that starts above it.
		if (start <= simgame::SiteAddress(3) && simgame::SiteAddress(3) - start < size) {
			::SetLastError(ERROR_ACCESS_DENIED);
			return FALSE;
		}
		return ::VirtualProtect(address, size, protection, previous);
	}

	// The refusal names the first hook that needs the page: the game's sites share one.
	TEST_F(PluginInGame, ASiteThatCannotBeMadeWritableEndsTheGameWithNoSiteWritten)
	{
		// The refusal is aimed at hook 3, but the message names hook 1. That is right only while
		// both lie on one page of 0x1000 bytes, so the test makes sure of it.
		ASSERT_EQ(simgame::SiteAddress(1) / 0x1000, simgame::SiteAddress(3) / 0x1000);
		WriteLibrary();
		EXPECT_EXIT(
			{
				StartPlugin();
				const fixtures::ImportPatch refusal(plugin_.module, "kernel32.dll", "VirtualProtect",
					reinterpret_cast<const void*>(&RefuseHook3));
				host::Deliver(0);
			},
			testing::ExitedWithCode(1),
			AllOf(HasSubstr("): Hook 1 (ID 130787 + 0x82) cannot be made writable: VirtualProtect failed with code 0x00000005.\n"
							"No hook was installed.\nAllow the game in your security software and start it again, or "
							"report it on the plug-in's page, with your log.\n"),
				HasSubstr(SitesStillCallingTheGame() + "sites left writable: 0\n")));
	}

	TEST_F(PluginInGame, AnExceptionFromTheHostEndsTheGameThroughTheFatalReport)
	{
		// The exception leaves the host's function and passes into the plug-in, which must turn it
		// into its fatal report and not let it go on to the caller of the load entry.
		host::ThrowFromRegistration();
		WriteLibrary();
		EXPECT_EXIT(StartPlugin(), testing::ExitedWithCode(1),
			AllOf(HasSubstr("message box text: plugin/Main.cpp("),
				HasSubstr("): plug-in start-up failed: the host's registration gave up\n")));
		EXPECT_THAT(LogRecords().back(), HasSubstr("] [C] plug-in start-up failed: the host's registration gave up"));
	}

	BOOL WINAPI ThrowingVirtualProtect(void*, SIZE_T, DWORD, DWORD*)
	{
		// Throws in the middle of the installation, where the pages of the sites are made
		// writable, so the sites must still hold the game's calls when the process ends.
		throw std::runtime_error("no memory for the protection");
	}

	TEST_F(PluginInGame, AnExceptionDuringInstallationEndsTheGameThroughTheFatalReport)
	{
		WriteLibrary();
		EXPECT_EXIT(
			{
				StartPlugin();
				const fixtures::ImportPatch throwing(plugin_.module, "kernel32.dll", "VirtualProtect",
					reinterpret_cast<const void*>(&ThrowingVirtualProtect));
				host::Deliver(0);
			},
			testing::ExitedWithCode(1),
			AllOf(HasSubstr("message box text: plugin/Main.cpp("),
				HasSubstr("): hook installation failed: no memory for the protection\n"),
				HasSubstr(SitesStillCallingTheGame())));
	}

	// The host's block lies where hook 1's stub, the block's first, is just in
	// reach of its site and hook 2's, the second, just out of reach of its own.
	TEST_F(PluginInGame, AStubOutOfReachEndsTheGameWithNoSiteWritten)
	{
		// The lowest address that site 1 can reach: the displacement counts from site + 5 and goes
		// down to -0x80000000. Stub 2 lies 14 bytes higher, but its site lies further up than
		// that. With site 2 at site 1 + 0x40 it would need -0x80000000 + 14 - 64, which is 50 too
		// low.
		const auto block = simgame::SiteAddress(1) + 5 - 0x80000000;
		ASSERT_GT(simgame::SiteAddress(2), simgame::SiteAddress(1) + kStubSize);
		MEMORY_BASIC_INFORMATION region{};
		ASSERT_NE(::VirtualQuery(reinterpret_cast<const void*>(block), &region, sizeof(region)), 0u);
		// The host can place its block at this exact address only while nothing else is there;
		// otherwise the test would fail for a reason that has nothing to do with reach.
		ASSERT_EQ(region.State, static_cast<DWORD>(MEM_FREE)) << "the host cannot place its block there";
		host::GiveTrampolineMemoryAt(block);
		WriteLibrary();
		EXPECT_EXIT((StartPlugin(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr("): Hook 2 (ID 139670 + 0x32C) cannot reach its stub in the trampoline: "
							"displacement is out of range.\nNo hook was installed.\n"
							"Report it on the plug-in's page, with your log.\n"),
				HasSubstr(SitesStillCallingTheGame() + "sites left writable: 0\n")));
	}

	std::set<std::uintptr_t> site_pages;
	int virtual_protect_calls = 0;

	// Counts the changes of the sites' pages; on Wine a write also changes a page of its own.
	BOOL WINAPI CountingVirtualProtect(void* address, SIZE_T size, DWORD protection, DWORD* previous)
	{
		virtual_protect_calls += site_pages.contains(reinterpret_cast<std::uintptr_t>(address) / 0x1000) ? 1 : 0;
		return ::VirtualProtect(address, size, protection, previous);
	}

	// Once to make it writable, once to put it back: not again for every site on it.
	TEST_F(PluginInGame, InstallationChangesTheProtectionOfEachPageTwice)
	{
		auto& pages = site_pages;
		for (const int hook : simgame::Hooks()) {
			pages.insert(simgame::SiteAddress(hook) / 0x1000);
			// The fifth byte of the call: a site that crosses a page boundary needs both pages,
			// and the set keeps a page shared by several sites once.
			pages.insert((simgame::SiteAddress(hook) + 4) / 0x1000);
		}
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		{
			const fixtures::ImportPatch counting(plugin_.module, "kernel32.dll", "VirtualProtect",
				reinterpret_cast<const void*>(&CountingVirtualProtect));
			host::Deliver(0);
		}
		EXPECT_EQ(virtual_protect_calls, static_cast<int>(2 * pages.size()));
	}

	// Another module's table under the game's mapping name, of another size
	// than the library's 50,007 entries take, never marked complete.
	TEST_F(PluginInGame, AnUnfinishedSharedTableIsLeftAloneAndSaidSoInTheLog)
	{
		// 4 << 20 is 4194304 bytes, the size that the warning in the log names.
		constexpr DWORD kSize = 4 << 20;
		// Made before the start and under the name that belongs to this game version and build, so
		// the plug-in finds it there when it wants to make its own.
		const HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize,
			L"SFSEShared-Offsets-v2-1-7-23-0-1");
		ASSERT_NE(mapping, nullptr);
		auto* view = static_cast<std::uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
		ASSERT_NE(view, nullptr);
		// A pattern that is no finished table. The same half is compared after the installation to
		// show that the plug-in wrote nothing into it.
		std::memset(view, 0xAB, kSize / 2);
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);

		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		// The hooks work although the shared table was unusable, so the plug-in's own table gave
		// the right addresses.
		EXPECT_EQ(simgame::LastCall(1).folder, game_folder_text());
		EXPECT_TRUE(std::all_of(view, view + kSize / 2, [](std::uint8_t byte) { return byte == 0xAB; }));
		EXPECT_EQ(CountRecords(LogRecords(), R"(.*\[W\] Shared address library table SFSEShared-Offsets-v2-1-7-23-0-1 )"
												R"(was made for another entry count \(its mapping holds 4194304 bytes\); )"
												R"(this plug-in decodes a table of its own)"),
			1u);
		::UnmapViewOfFile(view);
		::CloseHandle(mapping);
	}
}

namespace
{
	// Documents under a user name with Cyrillic, Polish and CJK letters: "Пётр Łukasz 王".
	const fs::path kUnicodeDocuments = L"C:\\e2e-users\\\u041F\u0451\u0442\u0440 \u0141ukasz \u738B\\Documents";

	TEST_F(PluginInGame, LogIsWrittenUnderADocumentsFolderOutsideTheCodePage)
	{
		// Comes before the start, because the plug-in opens its log in the load entry.
		const fixtures::DocumentsFolderRedirect redirect(kUnicodeDocuments);
		ASSERT_EQ(logfiles::DocumentsFolder(), kUnicodeDocuments) << "the system's known folder follows the registry";
		const auto log = kUnicodeDocuments / L"My Games\\Starfield\\SFSE\\Logs\\Tormelquistravando.log";
		// SetUp removed the log below the usual Documents folder; this one lies below the
		// redirected folder and may be left from an earlier run.
		fs::remove(log);
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());

		const auto records = logfiles::CrLfLines(logfiles::ReadBytes(log));
		ASSERT_FALSE(records.empty()) << "no log at " << SFSE::WideToUtf8(log.native()).value_or("?");
		EXPECT_TRUE(std::regex_match(records[0], std::regex(kVersionLine))) << records[0];
		std::printf("first line of the log in %s:\n%s\n", SFSE::WideToUtf8(log.native()).value_or("?").c_str(),
			records[0].c_str());
	}

	// The game in a folder whose name the ANSI code page cannot spell: "Игры 游戏".
	class PluginInUnicodeFolder : public PluginInGame
	{
	protected:
		fs::path FoldersRoot() const override { return L"C:\\e2e\\\u0418\u0433\u0440\u044B \u6E38\u620F"; }

		// The folder in UTF-8 with its closing backslash, as the log and the messages show it. The
		// game itself is given another, narrow spelling.
		std::string shown_folder() const { return SFSE::WideToUtf8(game_folder_.native() + L"\\").value(); }

		// Gives the plug-in no short names, as a volume without them does.
		void WithoutShortNames()
		{
			// Needs the plug-in's module, so it must come after StartPlugin, and before the
			// message whose handling asks for the short name.
			short_names_ = std::make_unique<fixtures::ImportPatch>(plugin_.module, "kernel32.dll", "GetShortPathNameW",
				reinterpret_cast<const void*>(&NoShortName));
		}

		static DWORD WINAPI NoShortName(LPCWSTR, LPWSTR, DWORD)
		{
			::SetLastError(ERROR_INVALID_PARAMETER);
			return 0;
		}

		std::unique_ptr<fixtures::ImportPatch> short_names_;
	};

	// A file made through a narrow text the game was given.
	bool CreateThroughNarrowText(const std::string& path)
	{
		// Opens the path the way a game with narrow calls does, through the ANSI code page. It
		// succeeds only when the narrow text really leads to an existing folder.
		const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		if (file == INVALID_HANDLE_VALUE) {
			return false;
		}
		::CloseHandle(file);
		return true;
	}

	TEST_F(PluginInUnicodeFolder, GameFilesReachTheRealFolder)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		host::Deliver(0);
		for (const int hook : simgame::Hooks()) {
			EXPECT_NE(CallTarget(hook), original_targets[hook - 1]) << "hook " << hook << " not patched";
		}

		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		const auto folder = simgame::LastCall(1).folder;
		std::printf("game folder %s is handed on as %s\n", shown_folder().c_str(), folder.c_str());
		// A conversion that cannot spell a letter puts a question mark in its place, and no
		// Windows file name may contain one.
		EXPECT_EQ(folder.find('?'), std::string::npos) << folder;
		EXPECT_TRUE(CreateThroughNarrowText(folder + "StarfieldPrefs.ini"));
		// Looks through the wide path, which proves that the narrow text led to this folder and
		// not to one with a similar name.
		EXPECT_TRUE(fs::exists(game_folder_ / "StarfieldPrefs.ini"));

		const auto media = game_folder_ / "Data" / "Textures" / "MOTD_Media";
		// Creating a file does not create its folders, so the subfolder has to be there first.
		fs::create_directories(media);
		std::string buffer(simgame::kMOTDBufferSize, '\0');
		ASSERT_EQ(simgame::CallMOTDSite(5, buffer.data()), 0);
		EXPECT_EQ(std::string(buffer.c_str()), folder + "Data\\Textures\\MOTD_Media\\");
		EXPECT_TRUE(CreateThroughNarrowText(buffer.c_str() + std::string("motd.dds")));
		EXPECT_TRUE(fs::exists(media / "motd.dds"));

		std::string copy(260, '\0');
		ASSERT_EQ(simgame::CallCopySite(copy.data(), copy.size()), 0);
		EXPECT_EQ(std::string(copy.c_str()), folder);

		// The log names the folder as the player sees it, not by its short form.
		const auto redirected = "] [I] Game files now go to " + shown_folder() + SitesRedirected();
		EXPECT_TRUE(std::ranges::any_of(LogRecords(), [&](const std::string& record) { return record.ends_with(redirected); }))
			<< redirected;
	}

	TEST_F(PluginInUnicodeFolder, FolderWithoutASpellableNameEndsTheGameBeforeAnySiteIsPatched)
	{
		WriteLibrary();
		// The order inside the child matters: the plug-in must be loaded before its import can be
		// patched, and the patch must be in before the message.
		EXPECT_EXIT((StartPlugin(), WithoutShortNames(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr(FatalBox("")),
				HasSubstr("): The game's folder has a name the game cannot use: " + shown_folder() + "\n"),
				HasSubstr(SitesStillCallingTheGame())));
		const auto records = LogRecords();
		ASSERT_FALSE(records.empty());
		EXPECT_THAT(records.back(), HasSubstr("] [C] The game's folder has a name the game cannot use: " + shown_folder()));
	}
}

namespace
{
	constexpr UINT kJapaneseCodePage = 932;

	// The system's code pages as a Japanese Windows has them.
	UINT JapaneseFor(UINT code_page)
	{
		// Only the names for the system's own code pages are changed. An explicit one such as
		// UTF-8 passes through, so the texts of the log and the messages stay as they are.
		return code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP ? kJapaneseCodePage : code_page;
	}

	int WINAPI JapaneseToWide(UINT code_page, DWORD flags, LPCCH text, int length, LPWSTR wide, int room)
	{
		return ::MultiByteToWideChar(JapaneseFor(code_page), flags, text, length, wide, room);
	}

	int WINAPI JapaneseFromWide(UINT code_page, DWORD flags, LPCWCH wide, int length, LPSTR text, int room,
		LPCCH default_char, LPBOOL used_default)
	{
		return ::WideCharToMultiByte(JapaneseFor(code_page), flags, wide, length, text, room, default_char, used_default);
	}

	std::string InJapaneseCodePage(const std::wstring& text)
	{
		// This code page takes at most two bytes for a UTF-16 unit, so the buffer is large enough;
		// the returned length then cuts it to size.
		std::string narrow(text.size() * 2, '\0');
		narrow.resize(static_cast<std::size_t>(::WideCharToMultiByte(kJapaneseCodePage, 0, text.data(),
			static_cast<int>(text.size()), narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr)));
		return narrow;
	}

	// 65 double-byte letters, "星界遊戯…": two of them make the folder's name of
	// about 130 letters (one name of 130 would not fit the host's file system).
	std::wstring DoubleByteName()
	{
		std::wstring name;
		// Four letters are added at a time, so the loop ends at 68 and the cut below brings it to
		// 65.
		while (name.size() < 65) {
			name += L"\u661F\u754C\u904A\u622F";
		}
		name.resize(65);
		return name;
	}

	// The game in that folder, on a system whose code page is Japanese: the
	// folder's exact spelling takes two bytes a letter, more than the game's 259.
	class PluginInDoubleByteFolder : public PluginInUnicodeFolder
	{
	protected:
		// Two names of 65 letters at two bytes each make 260 bytes, more than 259 before the drive
		// and the test's own folder are added, while the path stays short in UTF-16 units.
		fs::path FoldersRoot() const override { return fs::path(L"C:\\e2e") / DoubleByteName() / DoubleByteName(); }

		// Lets the plug-in alone see the Japanese code page. Like WithoutShortNames it patches the
		// loaded module, so it comes after StartPlugin.
		void WithJapaneseCodePage()
		{
			to_wide_ = std::make_unique<fixtures::ImportPatch>(plugin_.module, "kernel32.dll", "MultiByteToWideChar",
				reinterpret_cast<const void*>(&JapaneseToWide));
			from_wide_ = std::make_unique<fixtures::ImportPatch>(plugin_.module, "kernel32.dll", "WideCharToMultiByte",
				reinterpret_cast<const void*>(&JapaneseFromWide));
		}

		void SetUp() override
		{
			// The base makes the game folder, whose name the checks below need.
			PluginInUnicodeFolder::SetUp();
			const auto& name = game_folder_.native();
			// These checks secure the premise: the folder has no exact spelling in the real code
			// page, has one in the Japanese one, and that one is too long. Otherwise the plug-in
			// could refuse or shorten it for another reason than its length.
			ASSERT_EQ(common::ExactNarrowPath(name), std::nullopt) << "spelled in this system's own code page";
			const auto spelled = InJapaneseCodePage(name);
			ASSERT_GT(spelled.size(), 259u);
			std::wstring back(name.size(), L'\0');
			::MultiByteToWideChar(kJapaneseCodePage, 0, spelled.data(), static_cast<int>(spelled.size()), back.data(),
				static_cast<int>(back.size()));
			// Converting back gives the same name, so no letter was replaced on the way and length
			// is the one obstacle left.
			ASSERT_EQ(back, name) << "the Japanese code page spells the folder exactly";
		}

		std::unique_ptr<fixtures::ImportPatch> to_wide_;
		std::unique_ptr<fixtures::ImportPatch> from_wide_;
	};

	TEST_F(PluginInDoubleByteFolder, IsHandedOnByItsShortName)
	{
		WriteLibrary();
		ASSERT_TRUE(StartPlugin());
		WithJapaneseCodePage();
		host::Deliver(0);

		simgame::CallPathSite(1, 1, 2, 3, 5, 6);
		const auto folder = simgame::LastCall(1).folder;
		// Together with the closing zero the text then fits a buffer of 260 bytes.
		EXPECT_LT(folder.size(), 260u) << folder;
		EXPECT_TRUE(CreateThroughNarrowText(folder + "StarfieldPrefs.ini")) << folder;
		EXPECT_TRUE(fs::exists(game_folder_ / "StarfieldPrefs.ini"));
		const auto redirected = "] [I] Game files now go to " + shown_folder() + SitesRedirected();
		// The log names the folder by its real name, although the game is given the short one.
		EXPECT_EQ(std::ranges::count_if(LogRecords(), [&](const std::string& record) { return record.ends_with(redirected); }), 1)
			<< redirected;
		std::printf("with a short name: the game gets %s\n", folder.c_str());
	}

	TEST_F(PluginInDoubleByteFolder, WithoutAShortNameEndsTheGameNamingTheLimitInBytes)
	{
		WriteLibrary();
		// 258 bytes, the final backslash and the closing zero make 260.
		const auto message = "The game's folder is too long for the game: " + shown_folder() +
			"\nThe game takes a folder path of at most 258 bytes in the system's code page, without its final "
			"backslash, and neither its name nor a short name of it fits. No game file was redirected.\n"
			"Move the game to a folder with a shorter path, for example C:\\Games\\Starfield.";
		// With both patches in, neither the exact spelling nor a short name is left, so the
		// plug-in has to stop the game before it touches a site.
		EXPECT_EXIT((StartPlugin(), WithJapaneseCodePage(), WithoutShortNames(), host::Deliver(0)), testing::ExitedWithCode(1),
			AllOf(HasSubstr("): " + message + "\n"), HasSubstr(SitesStillCallingTheGame())));
		std::printf("without a short name: %s\n", message.c_str());
	}
}
