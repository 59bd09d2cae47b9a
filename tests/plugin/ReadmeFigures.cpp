// The README's figures about the hooks against the hook table itself: the
// places changed, the call sites, the stubs' bytes, the replacement functions
// and the forwarders, wherever the README names them. And the lists of kinds,
// of their functions and of the game's routines, in the README and in the
// comments beside the rows, against plugin/ReplacementKinds.inc. Names each
// line whose figure or list is stale.
//
//   readme_figures.exe <source folder>
//   readme_figures.exe --hook-count      the number of hooks of the table

#include <algorithm>
#include <array>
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
#include "Hooks.h"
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
	constexpr Figure kStubFigure{ "bytes in a stub", SFSE::kStubSize };
	constexpr Figure kTrampolineFigure{ "bytes of trampoline for the hooks (Hooks.h)", kHookTrampolineSize };

	// A phrase of the README and the figures its numbers, in order, must be.
	struct Phrase
	{
		const char* pattern;  // each (\w+) is a number, in digits or in words
		std::vector<Figure> figures;
	};

	const std::vector<Phrase> kPhrases{
		{ R"((\w+)\s+places\s+in\s+the\s+game's\s+code)", { kHookFigure } },
		{ R"(the\s+(\w+)\s+places\s+the\s+plug-in)", { kHookFigure } },
		{ R"(changes\s+(\w+)\s+places)", { kHookFigure } },
		{ R"((\w+)\s+call\s+sites)", { kHookFigure } },
		{ R"((\w+)\s+hooks\s+(?:take|are|in\s+all))", { kHookFigure } },
		{ R"((\w+)\s+bytes\s+of\s+(?:stubs|the\s+\d+-byte\s+trampoline))", { kStubBytes } },
		{ R"((\w+)\s+stubs\b)", { kFunctionFigure } },
		{ R"((\w+)\s+of\s+the\s+(\w+)\s+replacement\s+functions)", { kOwnFunctions, kFunctionFigure } },
		{ R"(the\s+other\s+(\w+),\s+the\s+`?ForwardWithGameFolder)", { kForwarders } },
		{ R"((\w+)\s+after\s+1\s+to\s+(\w+))", { kNextForwarder, kForwarders } },
		{ R"(a\s+patch\s+of\s+(\w+)\s+sites)", { kHookFigure } },
		{ R"(one\s+(\d+)-byte\s+stub)", { kStubFigure } },
		{ R"(the\s+(\d+)-byte\s+trampoline)", { kTrampolineFigure } },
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
						// The line of the number itself: the line to change.
						stale.push_back("README.md:" + std::to_string(LineAt(readme, static_cast<std::size_t>(match->position(i + 1)))) +
							": \"" + said + "\" says " + std::to_string(*number) + ", but the hook table has " +
							std::to_string(figure.value) + " " + figure.what);
					}
				}
			}
		}
		return stale;
	}

	// The figures that a sentence the phrases do not read could hold too: a
	// number of the README with one of their values must stand in a phrase,
	// or in a phrase of another kind of number.
	const std::vector<Figure> kFiguresReadEverywhere{ kHookFigure, kFunctionFigure, kStubBytes };
	const std::vector<const char*> kOtherNumbers{
		R"(entry\s+\d+\s+of\s+\d+)",  // in a quoted message: where a file's entries stop
		R"(\w+\s+minutes?\b)",
	};

	struct Span
	{
		std::size_t from;
		std::size_t to;
	};

	std::vector<Span> Matches(const std::string& readme, const char* pattern)
	{
		std::vector<Span> spans;
		const std::regex regex(pattern, std::regex::icase);
		for (auto match = std::sregex_iterator(readme.begin(), readme.end(), regex); match != std::sregex_iterator(); ++match) {
			const auto from = static_cast<std::size_t>(match->position());
			spans.push_back({ from, from + static_cast<std::size_t>(match->length()) });
		}
		return spans;
	}

	// Numbers, in digits or in words, that stand alone: not a part of a
	// version (1.7.23.0), a file name (versionlib-1-7-23-0) or a hex value.
	std::vector<std::string> UnreadFigures(const std::string& readme)
	{
		std::vector<Span> read;
		for (const auto& phrase : kPhrases) {
			std::ranges::move(Matches(readme, phrase.pattern), std::back_inserter(read));
		}
		for (const auto* other : kOtherNumbers) {
			std::ranges::move(Matches(readme, other), std::back_inserter(read));
		}
		std::vector<std::string> unread;
		const std::regex token(R"((?:^|[^\w.\-\\/])(\d+|[A-Za-z]+(?:-[A-Za-z]+)?)(?=$|[^\w.\-\\/]))");
		for (auto match = std::sregex_iterator(readme.begin(), readme.end(), token); match != std::sregex_iterator(); ++match) {
			const auto number = NumberIn((*match)[1].str());
			if (!number) {
				continue;
			}
			const auto at = static_cast<std::size_t>(match->position(1));
			const auto figure = std::ranges::find(kFiguresReadEverywhere, *number, &Figure::value);
			const bool in_a_phrase = std::ranges::any_of(read, [&](const Span& span) { return span.from <= at && at < span.to; });
			if (figure == kFiguresReadEverywhere.end() || in_a_phrase) {
				continue;
			}
			const auto line_start = readme.rfind('\n', at) + 1;
			const auto line_end = readme.find('\n', at);
			unread.push_back("README.md:" + std::to_string(LineAt(readme, at)) + ": \"" +
				readme.substr(line_start, line_end - line_start) + "\" holds " + (*match)[1].str() + ", the hook table's " +
				std::to_string(figure->value) + " " + figure->what + ", in words the figures check does not read: add "
				"the phrase to its kPhrases (or, for another kind of number, to kOtherNumbers)");
		}
		return unread;
	}

	// A list the code's kinds make: every kind, their functions or the game's
	// routines they stand in for (plugin/ReplacementKinds.inc).
	struct NameList
	{
		const char* what;
		std::vector<std::string> names;
		std::string may_leave_out;  // a name a list may go without
	};

	std::vector<std::string> FunctionsThatCallNoGameRoutine()
	{
		std::vector<std::string> names;
#define REPLACEMENT_KIND(kind, function, routine, ...)                     \
	if (ReplacementKind::kind != ReplacementKind::forward_with_game_folder) { \
		names.push_back(#function);                                   \
	}
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
		return names;
	}

	const std::vector<NameList> kNameLists{
		{ "kinds",
			{
#define REPLACEMENT_KIND(kind, function, routine, ...) #kind,
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
			},
			std::string(KindName(ReplacementKind::forward_with_game_folder)) },
		{ "functions that call no game routine", FunctionsThatCallNoGameRoutine(), "" },
		{ "game routines",
			{
#define REPLACEMENT_KIND(kind, function, routine, ...) #routine,
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
			},
			"" },
	};

	struct NameAt
	{
		std::size_t position;
		std::size_t end;
		const NameList* list;
		std::string name;
	};

	// Every name of a list, as a whole word, in the order of the text.
	std::vector<NameAt> NamesIn(const std::string& text)
	{
		std::vector<NameAt> found;
		for (const auto& list : kNameLists) {
			for (const auto& name : list.names) {
				const std::regex word("\\b" + name + "\\b");
				for (auto match = std::sregex_iterator(text.begin(), text.end(), word); match != std::sregex_iterator(); ++match) {
					const auto at = static_cast<std::size_t>(match->position());
					found.push_back({ at, at + name.size(), &list, name });
				}
			}
		}
		std::ranges::sort(found, {}, &NameAt::position);
		return found;
	}

	// "`motd_fill`, `folder_copy`", "path, motd or copy", "motd_fill
	// (FillMOTDMediaPath), folder_copy": names with nothing but separators between.
	bool OnlySeparators(std::string_view between)
	{
		static const std::regex kSeparators(R"([\s`,()/*]*(?:(?:and|or)[\s`(]*)?)");
		return std::regex_match(between.begin(), between.end(), kSeparators);
	}

	std::string Joined(const std::vector<std::string>& names)
	{
		std::string joined;
		for (const auto& name : names) {
			joined += (joined.empty() ? "" : ", ") + name;
		}
		return joined;
	}

	// Lists of two or more names of one kind of list that leave one out.
	std::vector<std::string> StaleLists(const std::string& file_name, const std::string& text)
	{
		std::vector<std::string> stale;
		const auto found = NamesIn(text);
		for (std::size_t first = 0; first < found.size();) {
			auto last = first;
			while (last + 1 < found.size() && found[last + 1].position >= found[last].end &&
				   OnlySeparators(std::string_view(text).substr(found[last].end, found[last + 1].position - found[last].end))) {
				++last;
			}
			for (const auto& list : kNameLists) {
				std::vector<std::string> named;
				for (auto i = first; i <= last; ++i) {
					if (found[i].list == &list && std::ranges::find(named, found[i].name) == named.end()) {
						named.push_back(found[i].name);
					}
				}
				if (named.size() < 2) {
					continue;
				}
				std::vector<std::string> missing;
				for (const auto& name : list.names) {
					if (std::ranges::find(named, name) == named.end() && name != list.may_leave_out) {
						missing.push_back(name);
					}
				}
				if (!missing.empty()) {
					stale.push_back(file_name + ":" + std::to_string(LineAt(text, found[first].position)) + ": the list of " +
						list.what + " \"" + Joined(named) + "\" lacks " + Joined(missing));
				}
			}
			first = last + 1;
		}
		return stale;
	}

	std::string ReadFile(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
	}

	// Where the kinds are listed beside the code: the rows' comments and the
	// refusal of a shared forwarder.
	constexpr std::array<const char*, 3> kListingSources{ "plugin/HookRows.inc", "plugin/HookTable.h",
		"tests/fixtures/SimulatedGame/GameSites.inc" };
}

int main(int argc, char** argv)
{
	if (argc == 2 && std::string_view(argv[1]) == "--hook-count") {
		std::printf("%zu\n", kHookCount);
		return 0;
	}
	if (argc != 2) {
		std::fprintf(stderr, "usage: readme_figures <source folder>\n");
		return 2;
	}
	const std::string source_dir = argv[1];
	const auto readme = ReadFile(source_dir + "/README.md");
	if (readme.empty()) {
		std::fprintf(stderr, "cannot read %s/README.md\n", argv[1]);
		return 2;
	}
	auto stale = StaleFigures(readme);
	std::ranges::move(UnreadFigures(readme), std::back_inserter(stale));
	std::ranges::move(StaleLists("README.md", readme), std::back_inserter(stale));
	for (const auto* name : kListingSources) {
		const auto text = ReadFile(source_dir + "/" + name);
		if (text.empty()) {
			std::fprintf(stderr, "cannot read %s/%s\n", argv[1], name);
			return 2;
		}
		std::ranges::move(StaleLists(name, text), std::back_inserter(stale));
	}
	for (const auto& line : stale) {
		std::printf("%s\n", line.c_str());
	}
	if (!stale.empty()) {
		std::printf("Write the README's figures from the hook table (plugin/HookRows.inc), and each list of kinds, "
					"functions or routines from plugin/ReplacementKinds.inc.\n");
		return 1;
	}
	std::printf("The README's figures agree with the hook table: %zu hooks, %zu replacement functions (%zu forwarders), "
				"%zu bytes of stubs; its lists and the rows' comments name every kind.\n",
		kHookFigure.value, kFunctionFigure.value, kForwarders.value, kStubBytes.value);
	return 0;
}
