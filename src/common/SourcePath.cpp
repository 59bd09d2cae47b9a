#include "common/SourcePath.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace common
{
	namespace
	{
		constexpr bool IsSeparator(char c) noexcept { return c == '/' || c == '\\'; }

		// Writes into a fixed buffer, dropping what does not fit.
		class PathWriter
		{
		public:
			explicit PathWriter(std::span<char> buffer) noexcept : buffer_(buffer) {}

			void put(char c) noexcept
			{
				if (size_ < buffer_.size()) {
					buffer_[size_] = c;
				}
				++size_;
			}
			void put(std::string_view text) noexcept
			{
				for (const char c : text) {
					put(c);
				}
			}
			void cut(std::size_t size) noexcept { size_ = size; }
			[[nodiscard]] std::size_t size() const noexcept { return size_; }
			[[nodiscard]] std::string_view text() const noexcept { return { buffer_.data(), std::min(size_, buffer_.size()) }; }

		private:
			std::span<char> buffer_;
			std::size_t size_{ 0 };
		};

		// "C:"; empty when there is none. (The library takes "//server" for a
		// root directory with repeated separators, and so does this.)
		std::string_view RootName(std::string_view file) noexcept
		{
			if (file.size() >= 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':') {
				return file.substr(0, 2);
			}
			return {};
		}

		// The lexical normalisation of `file` in generic form. Segments are
		// written joined by '/', so the last one starts after the last '/' past
		// the root: a ".." takes it off again.
		std::string_view Normalise(std::string_view file, std::span<char> buffer) noexcept
		{
			PathWriter out(buffer);
			if (file.empty()) {
				return out.text();
			}
			const auto root_name = RootName(file);
			out.put(root_name);
			auto rest = file.substr(root_name.size());
			const bool root_directory = !rest.empty() && IsSeparator(rest.front());
			if (root_directory) {
				out.put('/');
			}
			const std::size_t base = out.size();
			std::size_t last_start = base;  // where the last segment written starts
			bool directory_ending = false;  // ends as "x/." or "x/y/.." do: a separator follows the last segment
			const auto last_segment = [&] { return out.text().substr(std::min(last_start, out.text().size())); };
			while (!rest.empty()) {
				const auto start = std::find_if_not(rest.begin(), rest.end(), IsSeparator);
				const auto end = std::find_if(start, rest.end(), IsSeparator);
				const std::string_view segment(start, end);
				rest = std::string_view(end, rest.end());
				if (segment.empty()) {
					directory_ending = true;
				} else if (segment == ".") {
					directory_ending = true;
				} else if (segment == ".." && out.size() > base && last_segment() != "..") {
					out.cut(last_start > base ? last_start - 1 : base);
					const auto written = out.text();
					const auto slash = written.find_last_of('/');
					last_start = slash == std::string_view::npos || slash + 1 < base ? base : std::max(base, slash + 1);
					directory_ending = true;
				} else if (segment == ".." && out.size() == base && root_directory) {
					directory_ending = true;
				} else {
					if (out.size() > base) {
						out.put('/');
					}
					last_start = out.size();
					out.put(segment);
					directory_ending = segment == ".." ? false : !rest.empty();
				}
			}
			if (out.size() > base && directory_ending && last_segment() != "..") {
				out.put('/');
			}
			if (out.size() == 0) {
				out.put('.');
			}
			return out.text();
		}

		// The text after the leftmost directory named exactly "include" or "src".
		std::string_view AfterFrameworkRoot(std::string_view normal) noexcept
		{
			for (std::size_t at = 0; at < normal.size(); ++at) {
				if (at > 0 && normal[at - 1] != '/') {
					continue;
				}
				for (const std::string_view root : { std::string_view("include/"), std::string_view("src/") }) {
					if (normal.substr(at, root.size()) == root) {
						return normal.substr(at + root.size());
					}
				}
			}
			return normal;
		}
	}

	std::string_view ShortSourcePath(std::string_view file, std::span<char> buffer) noexcept
	{
		return AfterFrameworkRoot(Normalise(file, buffer));
	}

	std::string ShortSourcePath(std::string_view file)
	{
		std::string buffer(file.size() + 1, '\0');
		return std::string(ShortSourcePath(file, buffer));
	}
}
