#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace REL
{
	// A four-part version: major.minor.patch.build, 16 bits each.
	class Version
	{
	public:
		using value_type = std::uint16_t;

		constexpr Version() noexcept = default;

		constexpr Version(value_type major, value_type minor, value_type patch, value_type build) noexcept :
			parts_{ major, minor, patch, build }
		{}

		// Packed form: major 8 bits, minor 8 bits, patch 12 bits, build 4 bits, major highest.
		[[nodiscard]] static constexpr Version from_packed(std::uint32_t packed) noexcept
		{
			return Version(
				static_cast<value_type>(packed >> 24),
				static_cast<value_type>((packed >> 16) & 0xFF),
				static_cast<value_type>((packed >> 4) & 0xFFF),
				static_cast<value_type>(packed & 0xF));
		}

		[[nodiscard]] constexpr std::uint32_t packed() const noexcept
		{
			return (static_cast<std::uint32_t>(major()) << 24) |
			       (static_cast<std::uint32_t>(minor()) << 16) |
			       (static_cast<std::uint32_t>(patch()) << 4) |
			       static_cast<std::uint32_t>(build());
		}

		[[nodiscard]] constexpr value_type major() const noexcept { return parts_[0]; }
		[[nodiscard]] constexpr value_type minor() const noexcept { return parts_[1]; }
		[[nodiscard]] constexpr value_type patch() const noexcept { return parts_[2]; }
		[[nodiscard]] constexpr value_type build() const noexcept { return parts_[3]; }

		// The four parts in decimal with `separator` between neighbours.
		[[nodiscard]] std::string to_string(std::string_view separator = ".") const;

		// Parses a product version text such as "1.7.23.0": at most four pieces split
		// at '.', each read like std::stoi and kept as its low 16 bits. Missing
		// pieces are 0; a piece without digits or outside the int range fails.
		[[nodiscard]] static std::optional<Version> from_text(std::wstring_view text);

		// Lexicographic over the parts, major first.
		friend constexpr bool operator==(const Version&, const Version&) noexcept = default;

	private:
		std::array<value_type, 4> parts_{};
	};
}

// "{}" renders the dotted text; fill, alignment, width and precision apply to it.
template <>
struct fmt::formatter<REL::Version> : fmt::formatter<std::string_view>
{
	template <class FormatContext>
	auto format(const REL::Version& version, FormatContext& ctx) const
	{
		return fmt::formatter<std::string_view>::format(version.to_string("."), ctx);
	}
};
