#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

// What the tests read back: the log folder inside this build's Wine prefix,
// and a logger that keeps its lines in memory.
namespace logfiles
{
	inline std::filesystem::path DocumentsFolder()
	{
		wchar_t* path = nullptr;
		if (::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path) != S_OK) {
			::CoTaskMemFree(path);
			return {};
		}
		std::filesystem::path documents(path);
		::CoTaskMemFree(path);
		return documents;
	}

	inline std::filesystem::path LogFolder()
	{
		return DocumentsFolder() / L"My Games\\Starfield\\SFSE\\Logs";
	}

	inline std::string ReadBytes(const std::filesystem::path& file)
	{
		std::ifstream stream(file, std::ios::binary);
		return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
	}

	// The lines of a file whose every line ends with "\r\n"; empty when one does not.
	inline std::vector<std::string> CrLfLines(const std::string& bytes)
	{
		std::vector<std::string> lines;
		for (std::size_t start = 0; start < bytes.size();) {
			const auto end = bytes.find("\r\n", start);
			if (end == std::string::npos) {
				return {};
			}
			lines.push_back(bytes.substr(start, end - start));
			start = end + 2;
		}
		return lines;
	}

	// Installs itself as the default logger, writing "<level>|<message>" lines to memory.
	class MemoryLogger
	{
	public:
		MemoryLogger() :
			logger_(std::make_shared<spdlog::logger>("memory",
				std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)))
		{
			logger_->set_formatter(
				std::make_unique<spdlog::pattern_formatter>("%l|%v", spdlog::pattern_time_type::local, "\n"));
			logger_->set_level(spdlog::level::trace);
			spdlog::set_default_logger(logger_);
		}

		[[nodiscard]] std::string text() const { return stream_.str(); }
		[[nodiscard]] const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

	private:
		std::ostringstream stream_;
		std::shared_ptr<spdlog::logger> logger_;
	};
}
