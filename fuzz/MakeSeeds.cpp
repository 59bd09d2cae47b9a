// Writes the seed corpus: a few small address library files, good and bad.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures/AddressLibraryWriter.h"

// Writes every seed into the folder given as the only argument; the names tell which case each
// file covers.
int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
		return 2;
	}
	const std::filesystem::path folder = argv[1];
	using namespace fixtures;
	// The explicit length is needed because the bytes contain zeros, at which a string built from
	// the bare literal would end.
	const std::string worked_example = encode_header({ .entry_count = 4 }, 0) +
		std::string("\x00\x64\x00\x00\x00\x00\x00\x00\x00\x20\x03\x00\x00\x00\x00\x00\x00\x91\x42\x05\x64\x00\x33\x03\x08", 26);
	const auto realistic = realistic_entries(1500, 4);
	write_file(folder / "worked-example", worked_example);
	write_file(folder / "realistic-compact", address_library({}, realistic));
	write_file(folder / "shuffled-compact", address_library({}, shuffled(realistic_entries(300, 5), 5)));
	write_file(folder / "full", address_library({ .pointer_size = 4 }, realistic_entries(40, 6), Encoding::full));
	// Ids apart by more than 32 bits, in no order: the sort's 16-byte path.
	auto wide = shuffled(realistic_entries(200, 8), 8);
	for (auto& entry : wide) {
		// Shifting by 28 multiplies every distance by 2^28, so ids 16 apart end up 2^32 apart.
		entry.id <<= 28;
	}
	write_file(folder / "shuffled-wide", address_library({}, wide));
	// A longer name moves the place where the entries start.
	write_file(folder / "long-name", address_library({ .name = std::string(40, 'n') }, realistic_entries(20, 7)));
	write_file(folder / "format-1", encode_header({ .format = 1 }, 0));
	// The first type byte is valid and the second has a low half of 8, so decoding fails only at
	// the second entry.
	write_file(folder / "unhandled-type", encode_header({ .entry_count = 2 }, 0) + "\x11\x08");
	// The type byte asks for a scaled offset, which needs a division by the pointer size.
	write_file(folder / "pointer-size-0", encode_header({ .pointer_size = 0, .entry_count = 1 }, 0) + "\x91");
	// The header still promises four entries, but the last two bytes are gone.
	write_file(folder / "truncated", worked_example.substr(0, worked_example.size() - 2));
	return 0;
}
