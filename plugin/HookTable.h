#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "REL/ID.h"

// The call sites the plug-in patches and the functions they then lead to; the
// rows themselves are in HookRows.inc.

// The kinds of function a site can lead to (ReplacementKinds.inc).
enum class ReplacementKind
{
#define REPLACEMENT_KIND(kind, function, routine, ...) kind,
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
};

// "motd_fill": the kind as HookRows.inc names it.
constexpr std::string_view KindName(ReplacementKind kind)
{
	switch (kind) {
#define REPLACEMENT_KIND(kind, function, routine, ...) \
	case ReplacementKind::kind:         \
		return #kind;
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND
	}
	return "?";
}

// The type a function of the kind must have: its game routine's (the row's
// shape), noexcept.
template <ReplacementKind kind>
struct KindShape;
template <class Shape>
struct NoExceptionOut;
template <class Result, class... Arguments>
struct NoExceptionOut<Result(Arguments...)>
{
	using type = Result(Arguments...) noexcept;
};
#define REPLACEMENT_KIND(kind, function, routine, ...)                      \
	template <>                                                              \
	struct KindShape<ReplacementKind::kind>                                  \
	{                                                                        \
		using type = NoExceptionOut<__VA_ARGS__>::type;                      \
	};
#include "ReplacementKinds.inc"
#undef REPLACEMENT_KIND

// Whether `Function`, or each function of a list of them, has the kind's type.
template <ReplacementKind kind, class Function>
constexpr bool HasKindShape()
{
	using Each = std::remove_pointer_t<std::remove_cv_t<std::remove_all_extents_t<Function>>>;
	return std::is_same_v<Each, typename KindShape<kind>::type>;
}

struct Replacement
{
	ReplacementKind kind;
	std::size_t forwarder;  // forward_with_game_folder: which one, from 1; otherwise 0

	friend constexpr bool operator==(const Replacement&, const Replacement&) = default;
};

struct FolderHook
{
	REL::AddressID id;
	std::uint32_t offset;  // from the ID's address to the call
	Replacement replacement;
};

#define FORWARDING_HOOK(id, offset, forwarder) \
	FolderHook{ REL::AddressID(id), offset, { ReplacementKind::forward_with_game_folder, forwarder } },
#define REPLACING_HOOK(id, offset, replacement) FolderHook{ REL::AddressID(id), offset, { ReplacementKind::replacement, 0 } },
inline constexpr std::array kHooks{
#include "HookRows.inc"
};
#undef FORWARDING_HOOK
#undef REPLACING_HOOK

inline constexpr std::size_t kHookCount = kHooks.size();

// Whether an earlier row leads to the same function as row `index`.
constexpr bool SharesAnEarlierReplacement(std::size_t index)
{
	for (std::size_t earlier = 0; earlier < index; ++earlier) {
		if (kHooks[earlier].replacement == kHooks[index].replacement) {
			return true;
		}
	}
	return false;
}

// The trampoline holds one stub per function the sites lead to.
constexpr std::size_t DistinctReplacements()
{
	std::size_t distinct = 0;
	for (std::size_t i = 0; i < kHookCount; ++i) {
		distinct += SharesAnEarlierReplacement(i) ? 0 : 1;
	}
	return distinct;
}

constexpr bool EachForwarderServesOneHook()
{
	for (std::size_t i = 0; i < kHookCount; ++i) {
		if (kHooks[i].replacement.kind == ReplacementKind::forward_with_game_folder && SharesAnEarlierReplacement(i)) {
			return false;
		}
	}
	return true;
}

// ForwardWithGameFolder.S lays out the forwarders, their slots and their
// addresses in the order of the rows.
constexpr bool ForwardersNumberedInRowOrder()
{
	std::size_t next = 1;
	for (const auto& hook : kHooks) {
		if (hook.replacement.kind != ReplacementKind::forward_with_game_folder) {
			continue;
		}
		if (hook.replacement.forwarder != next) {
			return false;
		}
		++next;
	}
	return true;
}

constexpr std::size_t CountForwarders()
{
	std::size_t count = 0;
	for (const auto& hook : kHooks) {
		count += hook.replacement.kind == ReplacementKind::forward_with_game_folder ? 1 : 0;
	}
	return count;
}

static_assert(EachForwarderServesOneHook(),
	"Two hooks lead to the same ForwardWithGameFolder. It keeps one saved routine, so one of the two sites would call "
	"the other site's game routine. Give each forwarding hook a forwarder of its own; only replacements that call no "
	"saved routine (motd_fill, folder_copy) may be shared.");
static_assert(!EachForwarderServesOneHook() || ForwardersNumberedInRowOrder(),
	"Forwarding hooks number their forwarders 1, 2, 3... in the order of their rows.");

// One ForwardWithGameFolder function and one saved routine per forwarding hook.
inline constexpr std::size_t kForwarderCount = CountForwarders();
