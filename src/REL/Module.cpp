/*
 * Describes images loaded in the process by their sections, file name and product version, and
 * tells which platform the game runs on. Module::from_handle builds a description on the first
 * request for an image and keeps it in a locked registry, so later requests get the same object.
 * The constructor reads the section headers from memory, asks the system for the file name, then
 * reads the version from that file. A null base, a missing name or an unreadable version ends in a
 * fatal report, not a partly filled description.
 */
#include "REL/Module.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <windows.h>

#include <fmt/format.h>

#include "common/ModuleFileName.h"
#include "common/ReportFatalError.h"
#include "common/TextConversion.h"

namespace REL
{
	constinit Platform runtime_platform{ Platform::unidentified };

	namespace
	{
		// Offsets into the PE headers of an image mapped in memory.
		constexpr std::size_t kNtHeadersOffsetField = 60;
		constexpr std::size_t kSectionCountField = 6;
		constexpr std::size_t kOptionalHeaderSizeField = 20;
		constexpr std::size_t kOptionalHeaderStart = 24;
		constexpr std::size_t kSectionHeaderSize = 40;
		constexpr std::size_t kSectionNameSize = 8;
		constexpr std::size_t kSectionVirtualSizeField = 8;
		constexpr std::size_t kSectionAddressField = 12;
		constexpr std::size_t kSectionCharacteristicsField = 36;
		constexpr std::size_t kMaxSectionsExamined = 8;

		// Copies the bytes instead of casting the pointer, so a field needs no particular
		// alignment and no object of type T has to exist there.
		template <class T>
		T read_field(const std::byte* at) noexcept
		{
			T value;
			std::memcpy(&value, at, sizeof(T));
			return value;
		}

		bool matches(const std::byte* header, const SectionPattern& pattern) noexcept
		{
			// Only the pattern's own length is compared, up to the 8 bytes a header has for a
			// name: a pattern of 5 characters also matches a longer name that begins with them.
			const auto length = std::min(pattern.name.size(), kSectionNameSize);
			if (std::memcmp(header, pattern.name.data(), length) != 0) {
				return false;
			}
			const auto characteristics = read_field<std::uint32_t>(header + kSectionCharacteristicsField);
			// Every flag of the pattern must be set; further flags in the header do not matter.
			return (characteristics & pattern.characteristics) == pattern.characteristics;
		}

		// The first matching pattern wins, so the order of section_patterns decides between
		// patterns that fit the same header. The result points into that array, which lets
		// read_sections turn it into an index.
		const SectionPattern* find_pattern(const std::byte* header) noexcept
		{
			const auto found = std::find_if(section_patterns.begin(), section_patterns.end(),
				[header](const SectionPattern& pattern) { return matches(header, pattern); });
			return found == section_patterns.end() ? nullptr : &*found;
		}

		// What to do when the game's executable cannot be identified.
		constexpr std::string_view kCheckTheGame =
			"Start the game through the script extender; if this persists, let your store check the game's files.";

		std::wstring file_name_or_fatal(std::uintptr_t base)
		{
			auto name = common::ModuleFileName(reinterpret_cast<const void*>(base));
			if (!name) {
				SFSE::ReportFatalError(fmt::format(
					"failed to read the file name of the game executable (system error {})\n{}", ::GetLastError(), kCheckTheGame));
			}
			return std::move(*name);
		}

		Version version_or_fatal(std::wstring_view file_name)
		{
			// Stands for the case where read_product_version returns nothing; an exception
			// replaces it with its own text.
			std::string reason = "no ProductVersion in its US English Unicode version resource";
			try {
				if (const auto version = read_product_version(file_name)) {
					return *version;
				}
			} catch (const std::exception& error) {
				reason = error.what();
			}
			SFSE::ReportFatalError(
				fmt::format("failed to read the product version of {}: {}\n{}", common::Utf8ForMessage(file_name), reason, kCheckTheGame));
		}

		// Owns the descriptions; node-based, so references to them stay valid.
		struct Registry
		{
			std::mutex lock;
			std::map<std::uintptr_t, std::unique_ptr<Module>> modules;
		};

		Registry& registry()
		{
			// Built on first use, which the language makes thread-safe, so callers need not care
			// about initialization order.
			static Registry instance;
			return instance;
		}
	}

	SectionTable read_sections(const std::byte* image, std::uintptr_t base) noexcept
	{
		// Sections that match no header keep their zeroed slot.
		SectionTable sections{};
		const auto nt_headers = image + read_field<std::int32_t>(image + kNtHeadersOffsetField);
		const auto count = read_field<std::uint16_t>(nt_headers + kSectionCountField);
		const auto optional_size = read_field<std::uint16_t>(nt_headers + kOptionalHeaderSizeField);
		// The section headers follow the optional header, whose size varies: with a size of 240
		// the first one is at 24 + 240 = 264 bytes from the NT headers, and the third 80 bytes
		// further on.
		const auto first = nt_headers + kOptionalHeaderStart + optional_size;
		const auto examined = std::min<std::size_t>(count, kMaxSectionsExamined);
		for (std::size_t index = 0; index < examined; ++index) {
			const auto header = first + index * kSectionHeaderSize;
			const auto pattern = find_pattern(header);
			if (!pattern) {
				continue;
			}
			// A slot has the index of its pattern, not of the header. If two headers match one
			// pattern, the later one overwrites the earlier.
			auto& slot = sections[static_cast<std::size_t>(pattern - section_patterns.data())];
			slot.module_base = base;
			slot.address = base + read_field<std::uint32_t>(header + kSectionAddressField);
			slot.size = read_field<std::uint32_t>(header + kSectionVirtualSizeField);
		}
		return sections;
	}

	Platform running_platform() noexcept
	{
		// Finds the library only if it is already loaded, and takes no reference to it, so the
		// answer depends on when this is called.
		return ::GetModuleHandleW(L"steam_api64") ? Platform::steam : Platform::microsoft_store;
	}

	void detect_runtime_platform() noexcept
	{
		runtime_platform = Platform::unidentified;
		runtime_platform = running_platform();
	}

	// Returns nothing when the file has no such resource or it cannot be read, but throws
	// std::invalid_argument when the text is there and does not parse. version_or_fatal reports
	// the two differently.
	std::optional<Version> read_product_version(std::wstring_view file_name)
	{
		// The system calls need a terminated string, which a view does not promise.
		const std::wstring name(file_name);
		const DWORD size = ::GetFileVersionInfoSizeW(name.c_str(), nullptr);
		if (size == 0) {
			return std::nullopt;
		}
		std::vector<std::byte> info(size);
		if (!::GetFileVersionInfoW(name.c_str(), 0, size, info.data())) {
			return std::nullopt;
		}
		void* value = nullptr;
		UINT length = 0;
		if (!::VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &value, &length) ||
			value == nullptr) {
			return std::nullopt;
		}
		// Points into `info`, so it is valid only while that buffer lives. The length counts
		// characters and can include the terminator: "1.2.3" may come back as 6, and the null is
		// cut off before parsing.
		std::wstring_view text(static_cast<const wchar_t*>(value), length);
		if (!text.empty() && text.back() == L'\0') {
			text.remove_suffix(1);
		}
		auto version = Version::from_text(text);
		if (!version) {
			throw std::invalid_argument(fmt::format("ProductVersion \"{}\" is not a version", common::Utf8ForMessage(text)));
		}
		return version;
	}

	Module::Module(std::uintptr_t base)
	{
		// Must come before read_sections, which reads memory at the base without a check.
		if (base == 0) {
			SFSE::ReportFatalError(fmt::format("failed to initializing module info with null module base\n{}", kCheckTheGame));
		}
		base_ = base;
		sections_ = read_sections(reinterpret_cast<const std::byte*>(base), base);
		file_name_ = file_name_or_fatal(base);
		version_ = version_or_fatal(file_name_);
	}

	Module& Module::game()
	{
		// The system's own handle of the executable: no file name to look it up by.
		return from_handle(::GetModuleHandleW(nullptr));
	}

	Module& Module::from_handle(const void* handle)
	{
		// Clears the two lowest bits, which the system can use as flags in a module handle:
		// 0x140000001 and 0x140000000 give the same key.
		const auto key = reinterpret_cast<std::uintptr_t>(handle) & ~std::uintptr_t{ 3 };
		auto& [lock, modules] = registry();
		// Held while the Module is built too, so two threads asking for one image cannot both
		// build it. The constructor must therefore not call from_handle, as this mutex is not
		// recursive.
		const std::scoped_lock guard(lock);
		auto& entry = modules[key];
		if (!entry) {
			entry = std::make_unique<Module>(key);
		}
		return *entry;
	}
}
