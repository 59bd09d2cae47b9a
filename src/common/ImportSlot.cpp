#include "common/ImportSlot.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <windows.h>

namespace common
{
	namespace
	{
		template <class T>
		T* At(void* base, std::uint32_t rva) noexcept
		{
			return reinterpret_cast<T*>(static_cast<std::byte*>(base) + rva);
		}

		bool SameDllName(const char* a, std::string_view b) noexcept
		{
			return std::strlen(a) == b.size() && ::_strnicmp(a, b.data(), b.size()) == 0;
		}

		const IMAGE_IMPORT_DESCRIPTOR* FindDllImports(void* module, std::string_view dll) noexcept
		{
			const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(module);
			const auto* nt = At<const IMAGE_NT_HEADERS64>(module, static_cast<std::uint32_t>(dos->e_lfanew));
			const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
			if (directory.VirtualAddress == 0) {
				return nullptr;
			}
			for (auto* entry = At<const IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress); entry->Name != 0;
				 ++entry) {
				if (SameDllName(At<const char>(module, entry->Name), dll)) {
					return entry;
				}
			}
			return nullptr;
		}
	}

	const void** FindImportSlot(void* module, std::string_view dll, std::string_view function) noexcept
	{
		const auto* imports = FindDllImports(module, dll);
		if (imports == nullptr || imports->OriginalFirstThunk == 0) {
			return nullptr;
		}
		const auto* names = At<const IMAGE_THUNK_DATA64>(module, imports->OriginalFirstThunk);
		auto* addresses = At<IMAGE_THUNK_DATA64>(module, imports->FirstThunk);
		for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
			if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
				continue;
			}
			const auto* byName = At<const IMAGE_IMPORT_BY_NAME>(module, static_cast<std::uint32_t>(names->u1.AddressOfData));
			if (function == reinterpret_cast<const char*>(byName->Name)) {
				return reinterpret_cast<const void**>(&addresses->u1.Function);
			}
		}
		return nullptr;
	}

	bool WriteImportSlot(const void** slot, const void* value) noexcept
	{
		DWORD previous = 0;
		if (!::VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &previous)) {
			return false;
		}
		*slot = value;
		::VirtualProtect(slot, sizeof(*slot), previous, &previous);
		return true;
	}
}
