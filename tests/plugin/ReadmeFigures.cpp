// The README's figures about the hooks against the hook table itself: the
// places changed, the call sites, the stubs' bytes, the replacement functions
// and the forwarders, wherever the README names them. Names each README line
// whose figure is stale.
//
//   readme_figures.exe <README.md>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "HookTable.h"
#include "SFSE/Trampoline.h"

namespace
{
	struct Figure
	{
		const char* what;  // what the table has so many of
		std::size_t value;
	};

	constexpr std::size_t kFunctions = DistinctReplacements();
	constexpr Figure kHookFigure{ "hooks", kHookCount };
	constexpr Figure kStubBytes{ "bytes of stubs", kFunctions * SFSE::kStubSize };
	constexpr Figure kFunctionFigure{ "replacement functions", kFunctions };
	constexpr Figure kOwnFunctions{ "replacement functions that call no game routine", kFunctions - kForwarderCount };
	constexpr Figure kForwarders{ "forwarders", kForwarderCount };
	constexpr Figure kNextForwarder{ "as the next forwarder's number", kForwarderCount + 1 };

	// A phrase of the README and the figures its numbers, in order, must be.
	struct Phrase
	{
		const char* pattern;  // each (\w+) is a number, in digits or in words
		std::vector<Figure> figures;
	};

	const std::vector<Phrase> kPhrases{
		{ R"((\w+)\s+places\s+in\s+the\s+game's\s+code)", { kHookFigure } },
		{ R"(the\s+(\w+)\s+places\s+the\s+plug-in)", { kHookFigure } },
		{ R"((\w+)\s+call\s+sites)", { kHookFigure } },
		{ R"((\w+)\s+hooks\s+(?:take|are|in\s+all))", { kHookFigure } },
		{ R"((\w+)\s+bytes\s+of\s+(?:stubs|the\s+\d+-byte\s+trampoline))", { kStubBytes } },
		{ R"((\w+)\s+stubs\b)", { kFunctionFigure } },
		{ R"((\w+)\s+of\s+the\s+(\w+)\s+replacement\s+functions)", { kOwnFunctions, kFunctionFigure } },
		{ R"(the\s+other\s+(\w+),\s+the\s+`?ForwardWithGameFolder)", { kForwarders } },
		{ R"((\w+)\s+after\s+1\s+to\s+(\w+))", { kNextForwarder, kForwarders } },
	};

	std::optional<std::size_t> NumberIn(std::string word)
	{
		static const std::vector<std::string> kWords{ "zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
			"nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
			"nineteen", "twenty" };
		if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
			return std::stoul(word);
		}
		for (auto& letter : word) {
			letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
		}
		for (std::size_t number = 0; number < kWords.size(); ++number) {
			if (kWords[number] == word) {
				return number;
			}
		}
		return std::nullopt;  // "the call sites": no figure
	}

	std::size_t LineAt(const std::string& text, std::size_t offset)
	{
		return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
	}

	// One message for each figure of the README that the table contradicts.
	std::vector<std::string> StaleFigures(const std::string& readme)
	{
		std::vector<std::string> stale;
		for (const auto& phrase : kPhrases) {
			const std::regex pattern(phrase.pattern, std::regex::icase);
			for (auto match = std::sregex_iterator(readme.begin(), readme.end(), pattern); match != std::sregex_iterator();
				 ++match) {
				for (std::size_t i = 0; i < phrase.figures.size(); ++i) {
					const auto number = NumberIn((*match)[i + 1].str());
					const auto& figure = phrase.figures[i];
					if (number && *number != figure.value) {
						auto said = match->str();
						std::replace(said.begin(), said.end(), '\n', ' ');
						stale.push_back("README.md:" + std::to_string(LineAt(readme, static_cast<std::size_t>(match->position()))) +
							": \"" + said + "\" says " + std::to_string(*number) + ", but the hook table has " +
							std::to_string(figure.value) + " " + figure.what);
					}
				}
			}
		}
		return stale;
	}
}

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: readme_figures <README.md>\n");
		return 2;
	}
	std::ifstream file(argv[1], std::ios::binary);
	const std::string readme{ std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
	if (readme.empty()) {
		std::fprintf(stderr, "cannot read %s\n", argv[1]);
		return 2;
	}
	const auto stale = StaleFigures(readme);
	for (const auto& line : stale) {
		std::printf("%s\n", line.c_str());
	}
	if (!stale.empty()) {
		std::printf("Write the README's figures from the hook table (plugin/HookRows.inc).\n");
		return 1;
	}
	std::printf("The README's figures agree with the hook table: %zu hooks, %zu replacement functions (%zu forwarders), "
				"%zu bytes of stubs.\n",
		kHookFigure.value, kFunctionFigure.value, kForwarders.value, kStubBytes.value);
	return 0;
}
