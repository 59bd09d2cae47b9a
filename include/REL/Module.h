#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "REL/Version.h"

namespace REL
{
	enum class SectionSlot : std::size_t
	{
		text_exec,
		idata,
		rdata,
		data,
		pdata,
		tls,
		text_write,
		gfids,
		total
	};

	struct ModuleSection
	{
		std::uintptr_t module_base{ 0 };
		std::uintptr_t address{ 0 };
		std::size_t size{ 0 };

		friend constexpr bool operator==(const ModuleSection&, const ModuleSection&) noexcept = default;
	};

	// A section header fills a slot when its name starts with `name` and its
	// characteristics include every bit of `characteristics`.
	struct SectionPattern
	{
		std::string_view name;
		std::uint32_t characteristics;
	};

	inline constexpr std::uint32_t kSectionExecute = 0x20000000;
	inline constexpr std::uint32_t kSectionWrite = 0x80000000;

	inline constexpr std::array<SectionPattern, static_cast<std::size_t>(SectionSlot::total)> section_patterns{ {
		{ ".text", kSectionExecute },
		{ ".idata", 0 },
		{ ".rdata", 0 },
		{ ".data", 0 },
		{ ".pdata", 0 },
		{ ".tls", 0 },
		{ ".text", kSectionWrite },
		{ ".gfids", 0 },
	} };

	using SectionTable = std::array<ModuleSection, static_cast<std::size_t>(SectionSlot::total)>;

	// Fills the slots from the first eight section headers of the PE image whose
	// headers are mapped at `image`; addresses are taken relative to `base`.
	[[nodiscard]] SectionTable read_sections(const std::byte* image, std::uintptr_t base) noexcept;

	enum class Platform : std::int32_t
	{
		unidentified = -1,
		steam = 0,
		microsoft_store = 1
	};

	// "Steam", "Microsoft Store", or "unidentified": how messages and the log name a store build.
	[[nodiscard]] constexpr std::string_view platform_name(Platform platform) noexcept
	{
		switch (platform) {
		case Platform::steam:
			return "Steam";
		case Platform::microsoft_store:
			return "Microsoft Store";
		case Platform::unidentified:
			break;
		}
		return "unidentified";
	}

	// The store build of the running game; set by detect_runtime_platform().
	extern Platform runtime_platform;

	// Steam when a module named steam_api64 is loaded, else the Microsoft Store.
	[[nodiscard]] Platform running_platform() noexcept;
	// Stores running_platform() in runtime_platform.
	void detect_runtime_platform() noexcept;

	// ProductVersion of the 0409/04B0 string table of `file_name`'s version
	// resource; no value when there is none. Throws std::invalid_argument when
	// the text found is no version.
	[[nodiscard]] std::optional<Version> read_product_version(std::wstring_view file_name);

	// The description of one loaded executable image.
	class Module
	{
	public:
		// Reads the image's sections, file name (in UTF-16, however long) and
		// product version; ends the process through SFSE::ReportFatalError when
		// `base` is 0 or the name or version cannot be read.
		explicit Module(std::uintptr_t base);

		// The process's main executable: the game.
		[[nodiscard]] static Module& game();
		// The registry's description of a module handle (its two low bits cleared),
		// built on the first lookup and kept for the life of the module.
		[[nodiscard]] static Module& from_handle(const void* handle);

		[[nodiscard]] std::uintptr_t base() const noexcept { return base_; }
		[[nodiscard]] const ModuleSection& section(SectionSlot slot) const noexcept
		{
			return sections_[static_cast<std::size_t>(slot)];
		}
		[[nodiscard]] Version version() const noexcept { return version_; }
		[[nodiscard]] std::wstring_view file_name() const noexcept { return file_name_; }

	private:
		std::uintptr_t base_{ 0 };
		SectionTable sections_{};
		Version version_{};
		std::wstring file_name_{};
	};
}
