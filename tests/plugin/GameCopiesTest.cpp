// Several copies of the game, of one version, started at the same moment:
// they share the address library's table by its name across processes.

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/PluginLoader.h"

namespace
{
	namespace fs = std::filesystem;

	fs::path ProgramFolder()
	{
		std::wstring path(MAX_PATH, L'\0');
		path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
		return fs::path(path).parent_path();
	}

	std::string ReadFile(const fs::path& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::ostringstream text;
		text << file.rdbuf();
		return text.str();
	}

	class UniqueHandle
	{
	public:
		explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
		UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
		UniqueHandle(const UniqueHandle&) = delete;
		UniqueHandle& operator=(const UniqueHandle&) = delete;
		~UniqueHandle()
		{
			if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
				::CloseHandle(handle_);
			}
		}
		HANDLE get() const { return handle_; }

	private:
		HANDLE handle_;
	};

	struct Copy
	{
		fs::path folder;
		UniqueHandle process;
	};

	// Starts `program` with `arguments`, its output going to files in `folder`.
	UniqueHandle Start(const fs::path& program, const std::wstring& arguments, const fs::path& folder)
	{
		SECURITY_ATTRIBUTES inherit{ sizeof(inherit), nullptr, TRUE };
		UniqueHandle out(::CreateFileW((folder / "out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
			CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
		UniqueHandle err(::CreateFileW((folder / "err.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
			CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
		STARTUPINFOW startup{};
		startup.cb = sizeof(startup);
		startup.dwFlags = STARTF_USESTDHANDLES;
		startup.hStdOutput = out.get();
		startup.hStdError = err.get();
		PROCESS_INFORMATION info{};
		std::wstring command = L"\"" + program.native() + L"\" " + arguments;
		if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
			return UniqueHandle{};
		}
		::CloseHandle(info.hThread);
		return UniqueHandle(info.hProcess);
	}

	class GameCopies : public testing::TestWithParam<int>
	{};

	TEST_P(GameCopies, StartTogetherAndAllFindTheirIds)
	{
		constexpr DWORD kTimeout = 90'000;
		const int count = GetParam();
		const std::wstring suffix = std::to_wstring(::GetCurrentProcessId());
		const std::wstring ready_name = L"GameCopiesReady-" + suffix;
		const std::wstring start_name = L"GameCopiesStart-" + suffix;
		UniqueHandle ready(::CreateSemaphoreW(nullptr, 0, count, ready_name.c_str()));
		UniqueHandle start(::CreateEventW(nullptr, TRUE, FALSE, start_name.c_str()));
		ASSERT_TRUE(ready.get() && start.get());

		std::vector<Copy> copies;
		for (int i = 0; i < count; ++i) {
			const auto folder = fs::path("C:\\e2e\\GameCopies") / ("copy" + std::to_string(i));
			std::error_code ignored;
			fs::remove_all(folder, ignored);
			fs::create_directories(folder / "Data" / "SFSE" / "Plugins");
			fs::copy_file(fixtures::BuiltPluginFile(), folder / "Data" / "SFSE" / "Plugins" / "Tormelquistravando.dll");
			auto process = Start(ProgramFolder() / "game_copy.exe",
				L"\"" + folder.native() + L"\" " + ready_name + L" " + start_name + L" 1000000", folder);
			ASSERT_NE(process.get(), nullptr);
			copies.push_back({ folder, std::move(process) });
		}
		for (int i = 0; i < count; ++i) {
			ASSERT_EQ(::WaitForSingleObject(ready.get(), kTimeout), WAIT_OBJECT_0);
		}
		::SetEvent(start.get());

		for (auto& copy : copies) {
			SCOPED_TRACE(copy.folder.string());
			ASSERT_EQ(::WaitForSingleObject(copy.process.get(), kTimeout), WAIT_OBJECT_0);
			DWORD code = 0;
			::GetExitCodeProcess(copy.process.get(), &code);
			EXPECT_EQ(code, 0u) << ReadFile(copy.folder / "err.txt");
			EXPECT_THAT(ReadFile(copy.folder / "out.txt"), testing::HasSubstr("all hooks installed"));
		}
	}

	INSTANTIATE_TEST_SUITE_P(Copies, GameCopies, testing::Values(2, 4));
}
