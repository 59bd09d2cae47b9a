#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "REL/Module.h"
#include "fixtures/ImportPatch.h"

namespace REL
{
	void PrintTo(const ModuleSection& section, std::ostream* out)
	{
		*out << std::hex << "{ module_base 0x" << section.module_base << ", address 0x" << section.address
			 << ", size 0x" << section.size << " }";
	}
}

namespace
{
	using REL::ModuleSection;
	using REL::SectionSlot;
	using REL::SectionTable;

	constexpr std::uintptr_t kBase = 0x140000000;
	constexpr std::uint32_t kExecute = REL::kSectionExecute;
	constexpr std::uint32_t kWrite = REL::kSectionWrite;
	constexpr std::uint32_t kRead = 0x40000000;
	constexpr std::uint32_t kCode = 0x00000020;

	struct SectionHeader
	{
		std::string name;  // up to 8 bytes, zero-padded like the image's field
		std::uint32_t address;
		std::uint32_t virtual_size;
		std::uint32_t characteristics;
	};

	template <class T>
	void Put(std::vector<std::byte>& image, std::size_t offset, T value)
	{
		std::memcpy(image.data() + offset, &value, sizeof(T));
	}

	// The DOS header's pointer, the image headers' section count and optional
	// header size, and the section headers: the fields the section reader uses.
	std::vector<std::byte> BuildImage(const std::vector<SectionHeader>& headers, std::uint16_t optional_size)
	{
		constexpr std::int32_t nt_offset = 0x80;
		const std::size_t first = nt_offset + 24 + optional_size;
		std::vector<std::byte> image(first + headers.size() * 40);
		image[0] = std::byte{ 'M' };
		image[1] = std::byte{ 'Z' };
		Put(image, 60, nt_offset);
		std::memcpy(image.data() + nt_offset, "PE\0\0", 4);
		Put(image, nt_offset + 6, static_cast<std::uint16_t>(headers.size()));
		Put(image, nt_offset + 20, optional_size);
		for (std::size_t index = 0; index < headers.size(); ++index) {
			const auto at = first + index * 40;
			const auto& header = headers[index];
			std::memcpy(image.data() + at, header.name.data(), std::min<std::size_t>(header.name.size(), 8));
			Put(image, at + 8, header.virtual_size);
			Put(image, at + 12, header.address);
			Put(image, at + 16, header.virtual_size + 0x777);  // size on disk, never used
			Put(image, at + 36, header.characteristics);
		}
		return image;
	}

	struct Filled
	{
		SectionSlot slot;
		std::uint32_t address;
		std::uint32_t size;
	};

	SectionTable Expected(const std::vector<Filled>& filled)
	{
		SectionTable table{};
		for (const auto& [slot, address, size] : filled) {
			table[static_cast<std::size_t>(slot)] = { kBase, kBase + address, size };
		}
		return table;
	}

	struct SectionCase
	{
		const char* label;
		std::vector<SectionHeader> headers;
		std::vector<Filled> filled;
		std::uint16_t optional_size = 240;
	};

	const std::vector<SectionHeader> kEightNames{
		{ ".text", 0x1000, 0x5000, kCode | kExecute | kRead },
		{ ".rdata", 0x6000, 0x2000, kRead },
		{ ".data", 0x8000, 0x1800, kRead | kWrite },
		{ ".pdata", 0xA000, 0x0400, kRead },
		{ "_RDATA", 0xB000, 0x0200, kRead },
		{ ".tls", 0xC000, 0x0010, kRead | kWrite },
		{ ".rsrc", 0xD000, 0x0300, kRead },
		{ ".reloc", 0xE000, 0x0100, kRead },
	};

	const std::vector<Filled> kEightNamesFilled{
		{ SectionSlot::text_exec, 0x1000, 0x5000 },
		{ SectionSlot::rdata, 0x6000, 0x2000 },
		{ SectionSlot::data, 0x8000, 0x1800 },
		{ SectionSlot::pdata, 0xA000, 0x0400 },
		{ SectionSlot::tls, 0xC000, 0x0010 },
	};

	std::vector<SectionHeader> WithNinth(SectionHeader ninth)
	{
		auto headers = kEightNames;
		headers.push_back(std::move(ninth));
		return headers;
	}

	void PrintTo(const SectionCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	class SectionTableTest : public testing::TestWithParam<SectionCase>
	{};

	TEST_P(SectionTableTest, FillsTheMatchingSlots)
	{
		const auto& param = GetParam();
		const auto image = BuildImage(param.headers, param.optional_size);
		const auto sections = REL::read_sections(image.data(), kBase);
		const auto expected = Expected(param.filled);
		for (std::size_t slot = 0; slot < expected.size(); ++slot) {
			EXPECT_EQ(sections[slot], expected[slot]) << "slot " << slot;
		}
	}

	INSTANTIATE_TEST_SUITE_P(Module, SectionTableTest,
		testing::Values(
			SectionCase{ "eight_names", kEightNames, kEightNamesFilled },
			SectionCase{ "ninth_header_never_examined", WithNinth({ ".gfids", 0xF000, 0x40, kRead }),
				kEightNamesFilled },
			SectionCase{ "textbss_is_executable_text", { { ".textbss", 0x1000, 0x900, kCode | kExecute | kRead | kWrite } },
				{ { SectionSlot::text_exec, 0x1000, 0x900 } } },
			SectionCase{ "writable_text_not_executable", { { ".text", 0x2000, 0x300, kRead | kWrite } },
				{ { SectionSlot::text_write, 0x2000, 0x300 } } },
			SectionCase{ "text_neither_executable_nor_writable", { { ".text", 0x2000, 0x300, kRead } }, {} },
			SectionCase{ "executable_and_writable_text_is_text_exec",
				{ { ".text", 0x1000, 0x100, kExecute | kWrite } }, { { SectionSlot::text_exec, 0x1000, 0x100 } } },
			SectionCase{ "later_header_replaces_earlier",
				{ { ".data", 0x3000, 0x100, kRead | kWrite }, { ".data2", 0x4000, 0x200, kRead } },
				{ { SectionSlot::data, 0x4000, 0x200 } } },
			SectionCase{ "full_eight_byte_names",
				{ { ".idata$5", 0x5000, 0x80, kRead }, { ".gfids$y", 0x6000, 0x90, kRead } },
				{ { SectionSlot::idata, 0x5000, 0x80 }, { SectionSlot::gfids, 0x6000, 0x90 } } },
			SectionCase{ "name_shorter_than_slot_name", { { ".tex", 0x1000, 0x100, kExecute }, { ".td", 0x2000, 0x10, 0 } },
				{} },
			SectionCase{ "no_optional_header",
				{ { ".pdata", 0x7000, 0x60, kRead } }, { { SectionSlot::pdata, 0x7000, 0x60 } }, 0 },
			SectionCase{ "no_sections", {}, {} }),
		[](const testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.label); });

	std::uintptr_t OwnBase()
	{
		return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
	}

	std::wstring OwnFileName()
	{
		std::wstring name(32768, L'\0');  // room for the longest name the system allows
		name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
		return name;
	}

	TEST(Module, GameIsTheRunningProgram)
	{
		const auto& game = REL::Module::game();
		EXPECT_EQ(game.base(), OwnBase());
		EXPECT_EQ(game.version(), REL::Version(1, 7, 23, 0));
		EXPECT_EQ(game.file_name(), OwnFileName());

		const auto own = REL::read_sections(reinterpret_cast<const std::byte*>(OwnBase()), OwnBase());
		const auto& code = game.section(SectionSlot::text_exec);
		EXPECT_EQ(code, own[0]);
		EXPECT_EQ(code.module_base, OwnBase());
		EXPECT_GT(code.address, OwnBase());
		EXPECT_GT(code.size, 0u);
		// The test program's own code lies in it.
		const auto here = reinterpret_cast<std::uintptr_t>(&OwnBase);
		EXPECT_GE(here, code.address);
		EXPECT_LT(here, code.address + code.size);
	}

	TEST(Module, SecondGameLookupIsTheSameDescription)
	{
		const auto& first = REL::Module::game();
		EXPECT_EQ(&REL::Module::game(), &first);
		EXPECT_EQ(&REL::Module::from_handle(::GetModuleHandleW(nullptr)), &first);
	}

	TEST(Module, FirstLookupsFromSeveralThreadsBuildOneDescription)
	{
		std::vector<const REL::Module*> found(8, nullptr);
		std::vector<std::thread> threads;
		for (auto& slot : found) {
			threads.emplace_back([&slot] { slot = &REL::Module::game(); });
		}
		for (auto& thread : threads) {
			thread.join();
		}
		for (const auto* module : found) {
			EXPECT_EQ(module, &REL::Module::game());
		}
	}

	TEST(Module, HandleLowBitsFindTheSameDescription)
	{
		const auto& game = REL::Module::game();
		for (const std::uintptr_t bits : { 1u, 2u, 3u }) {
			const auto& found = REL::Module::from_handle(reinterpret_cast<const void*>(OwnBase() | bits));
			EXPECT_EQ(&found, &game) << "bits " << bits;
			EXPECT_EQ(found.base(), OwnBase()) << "bits " << bits;
		}
	}

	TEST(ModuleDeathTest, NullBaseIsFatal)
	{
		for (const std::uintptr_t handle : { 0u, 1u, 3u }) {
			EXPECT_EXIT(
				{
					const auto boxes = fixtures::RecordMessageBoxes(::GetModuleHandleW(nullptr));
					(void)REL::Module::from_handle(reinterpret_cast<const void*>(handle));
				},
				testing::ExitedWithCode(1),
				R"(message box text: REL/Module\.cpp\(\d+\): failed to initializing module info with null module base\n)"
				R"(Start the game through the script extender; if this persists, let your store check the game's files\.)")
				<< "handle " << handle;
		}
	}

	TEST(Module, ProductVersionOfTheTestProgram)
	{
		EXPECT_EQ(REL::read_product_version(OwnFileName()), REL::Version(1, 7, 23, 0));
		EXPECT_EQ(REL::read_product_version(L"C:\\no such folder\\no such file.exe"), std::nullopt);
	}

	TEST(Module, PlatformFollowsTheSteamLibrary)
	{
		EXPECT_EQ(REL::runtime_platform, REL::Platform::unidentified);
		REL::detect_runtime_platform();
		EXPECT_EQ(REL::runtime_platform, REL::Platform::microsoft_store);

		const auto steam = ::LoadLibraryW(L"steam_api64.dll");
		ASSERT_NE(steam, nullptr);
		REL::detect_runtime_platform();
		EXPECT_EQ(REL::runtime_platform, REL::Platform::steam);
		EXPECT_EQ(static_cast<std::int32_t>(REL::runtime_platform), 0);

		::FreeLibrary(steam);
		REL::detect_runtime_platform();
		EXPECT_EQ(REL::runtime_platform, REL::Platform::microsoft_store);
		EXPECT_EQ(static_cast<std::int32_t>(REL::runtime_platform), 1);
	}

	struct ChildRun
	{
		DWORD exit_code;
		std::string output;  // standard output and standard error together
	};

	// Runs a copy of this test program, placed in `folder`, with `arguments`, in
	// this program's working folder.
	ChildRun RunCopyOfSelf(const std::filesystem::path& folder, const std::wstring& arguments)
	{
		std::filesystem::create_directories(folder);
		const auto copy = folder / L"rel_module_test.exe";
		std::filesystem::copy_file(OwnFileName(), copy, std::filesystem::copy_options::overwrite_existing);

		SECURITY_ATTRIBUTES inheritable{ sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
		HANDLE read = nullptr;
		HANDLE write = nullptr;
		EXPECT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
		::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
		STARTUPINFOW startup{};
		startup.cb = sizeof(startup);
		startup.dwFlags = STARTF_USESTDHANDLES;
		startup.hStdOutput = write;
		startup.hStdError = write;
		PROCESS_INFORMATION process{};
		std::wstring command = L"\"" + copy.native() + L"\" " + arguments;
		const bool started = ::CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
			nullptr, &startup, &process);
		::CloseHandle(write);
		EXPECT_TRUE(started) << "error " << ::GetLastError();

		ChildRun run{ 0xFFFFFFFF, {} };
		char chunk[4096];
		DWORD got = 0;
		while (started && ::ReadFile(read, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
			run.output.append(chunk, got);
		}
		::CloseHandle(read);
		if (started) {
			::WaitForSingleObject(process.hProcess, INFINITE);
			::GetExitCodeProcess(process.hProcess, &run.exit_code);
			::CloseHandle(process.hThread);
			::CloseHandle(process.hProcess);
		}
		std::filesystem::remove_all(folder);
		return run;
	}

	struct FolderCase
	{
		const char* label;
		std::wstring name;  // under the test's working folder
	};

	void PrintTo(const FolderCase& param, std::ostream* out)
	{
		*out << param.label;
	}

	class ModuleInFolder : public testing::TestWithParam<FolderCase>
	{};

	// A copy of the test program started in the folder: its description's name
	// and version still are those of the running program.
	TEST_P(ModuleInFolder, DescribesTheRunningProgram)
	{
		ASSERT_NE(::GetACP(), static_cast<UINT>(CP_UTF8)) << "the narrow code page must not be UTF-8 here";
		const auto folder = std::filesystem::current_path() / GetParam().name;
		const auto run = RunCopyOfSelf(folder, L"--gtest_filter=Module.GameIsTheRunningProgram");
		EXPECT_EQ(run.exit_code, 0u) << run.output;
		EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
	}

	INSTANTIATE_TEST_SUITE_P(Module, ModuleInFolder,
		testing::Values(
			// Letters of the ANSI code page (1252), which its narrow name holds in that page, not in UTF-8.
			FolderCase{ "code_page_letters", L"module_Gr\u00F6\u00DFe \u00FCber" },
			// "Игры 游戏 Łódź": letters the code page cannot spell or only replaces.
			FolderCase{ "letters_outside_the_code_page", L"module_\u0418\u0433\u0440\u044B \u6E38\u620F \u0141\u00F3d\u017A" }),
		[](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

	// Wine starts no program from a path beyond 260 characters, but loads a
	// module from one: a copy of this program loaded there is described with
	// its whole name and its version.
	TEST(Module, ModuleFromAPathBeyond260Characters)
	{
		const auto folder = std::filesystem::current_path() / L"module_long" / std::wstring(150, L'a') / std::wstring(150, L'b');
		std::filesystem::create_directories(folder);
		const auto copy = folder / L"rel_module_test.exe";
		ASSERT_GT(copy.native().size(), 260u);
		// The library's copy refuses to overwrite a file on a path this long.
		ASSERT_TRUE(::CopyFileW(OwnFileName().c_str(), copy.c_str(), FALSE)) << "error " << ::GetLastError();

		const auto module = ::LoadLibraryExW(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
		ASSERT_NE(module, nullptr) << "error " << ::GetLastError();
		const auto& described = REL::Module::from_handle(module);
		EXPECT_EQ(described.base(), reinterpret_cast<std::uintptr_t>(module));
		EXPECT_EQ(described.file_name(), copy.native());
		EXPECT_EQ(described.version(), REL::Version(1, 7, 23, 0));
		EXPECT_GT(described.section(SectionSlot::text_exec).size, 0u);
		::FreeLibrary(module);
	}
}
