/*
 * Checks how packed address library bytes become a table of id and offset pairs, from header
 * through decoding and sorting to lookup by id, and which status malformed input yields. Short
 * inputs are hand-written byte strings; larger ones come from the fixtures' writer, whose entries
 * are known beforehand, so decoding must give them back. The small helpers wrap decode, and the
 * fuller path is header.read, read_packed, then decode on the same stream, in that order. A
 * second, simpler computation of the table's shape serves as the yardstick for the one decode
 * fills in while it works.
 */
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "REL/AddressLibraryTestSupport.h"
#include "REL/Database.h"

namespace REL::database
{
	// What a shape's failure shows: its figures and the stretches it marked.
	void PrintTo(const table_shape& shape, std::ostream* out)
	{
		*out << "{ size " << shape.size << ", ascending " << shape.ascending << ", descents " << shape.descents << ", ids "
			 << shape.least_id << " to " << shape.greatest_id << ", greatest offset " << shape.greatest_offset
			 << ", stretches of " << shape.stretch_entries() << ", ended " << shape.ended << " with " << shape.descents_ended
			 << " descents, marked";
		for (std::size_t stretch = 0; stretch < table_shape::kStretches; ++stretch) {
			// One bit for each stretch, 64 to a word, lowest bit first: stretch 75 is bit 11 of
			// word 1.
			if ((shape.descended[stretch / 64] >> (stretch % 64) & 1) != 0) {
				*out << " " << stretch;
			}
		}
		*out << " }";
	}

	namespace
	{
		using addrlib_test::kWorkedExampleEntries;
		using addrlib_test::kWorkedExampleSorted;

		// Only a view: the text must outlive the span. A temporary string passed within the same
		// full expression lasts long enough.
		std::span<const std::byte> bytes_of(std::string_view text)
		{
			return { reinterpret_cast<const std::byte*>(text.data()), text.size() };
		}

		// The size of the table tells decode how many entries to read. EXPECT is used because
		// ASSERT cannot stand in a function that returns a value, so after a failure the caller
		// still gets a table.
		std::vector<entry_t> decoded(std::string_view packed, std::size_t count, std::uint32_t pointer_size = 8)
		{
			std::vector<entry_t> table(count);
			EXPECT_EQ(decode(bytes_of(packed), pointer_size, table), status::ok);
			return table;
		}

		// Leaves the status to the caller, for inputs that are meant to fail.
		status decode_status(std::string_view packed, std::size_t count, std::uint32_t pointer_size = 8)
		{
			std::vector<entry_t> table(count);
			return decode(bytes_of(packed), pointer_size, table);
		}

		TEST(AddressLibraryDecode, WorkedExampleDecodesInFileOrderAndSortsById)
		{
			auto table = decoded(kWorkedExampleEntries, 4);
			// In a type byte the low three bits hold the id code, bits 4 to 6 the offset code, and
			// bit 7 the scale flag. After the absolute pair 100, 800, byte 0x91 adds 1 to the id
			// and one 8-byte unit to the offset (800 / 8 + 1 = 101, times 8 = 808). 0x42 adds 5
			// and 100, giving 106, 908; 0x33 subtracts 3 and 8, giving 103, 900.
			EXPECT_EQ(table, (std::vector<entry_t>{ { 100, 800 }, { 101, 808 }, { 106, 908 }, { 103, 900 } }));
			sort_by_id(table);
			EXPECT_EQ(table, kWorkedExampleSorted);
		}

		TEST(AddressLibraryDecode, WithoutTheScaleFlagTheOffsetsAfterItShiftByOne)
		{
			std::string packed = kWorkedExampleEntries;
			// Byte 17 follows the first entry's type byte and its two 8-byte operands. Changing
			// 0x91 to 0x11 makes the step 1 byte instead of 8, so 801 replaces 808 and each later
			// offset, being relative, is 7 lower.
			packed[17] = '\x11';
			auto table = decoded(packed, 4);
			sort_by_id(table);
			EXPECT_EQ(table, (std::vector<entry_t>{ { 100, 800 }, { 101, 801 }, { 103, 893 }, { 106, 901 } }));
		}

		// One row serves the id, the offset and the scaled offset tests, since a code means the
		// same in either half of the type byte.
		struct CodeCase
		{
			std::uint8_t code;
			std::string operand;
			std::uint64_t expected;  // from the previous value 1000
		};

		void PrintTo(const CodeCase& value, std::ostream* out)
		{
			*out << "code " << int{ value.code };
		}

		class AddressLibraryCodes : public ::testing::TestWithParam<CodeCase>
		{};

		// Entry 1 sets both previous values to 1000; entry 2 applies the code under test.
		std::string with_previous_1000(std::string second)
		{
			// The explicit length 17 keeps the zero bytes; without it the string would end at the
			// first one. 0xE8 0x03 is 1000 in little-endian order.
			return std::string("\x00\xE8\x03\x00\x00\x00\x00\x00\x00\xE8\x03\x00\x00\x00\x00\x00\x00", 17) + second;
		}

		TEST_P(AddressLibraryCodes, IdCodeGivesItsValue)
		{
			const auto& [code, operand, expected] = GetParam();
			// 0x10 gives the offset code 1, so the offset must come out as 1001 whatever the id
			// code does.
			const auto table = decoded(with_previous_1000(std::string(1, static_cast<char>(code | 0x10)) + operand), 2);
			EXPECT_EQ(table[1].id, expected);
			EXPECT_EQ(table[1].offset, 1001u);
		}

		TEST_P(AddressLibraryCodes, OffsetCodeGivesItsValue)
		{
			const auto& [code, operand, expected] = GetParam();
			// The mirror image: id code 1 in the low bits, the code under test moved up by four.
			const auto table = decoded(with_previous_1000(std::string(1, static_cast<char>(0x01 | (code << 4)))) + operand, 2);
			EXPECT_EQ(table[1].id, 1001u);
			EXPECT_EQ(table[1].offset, expected);
		}

		TEST_P(AddressLibraryCodes, ScaledOffsetCodeWorksInPointerSizeUnits)
		{
			const auto& [code, operand, expected] = GetParam();
			// Previous offset 1000 with pointer size 8 is 125 units.
			const std::uint64_t previous_units = 125;
			// Codes 0, 6 and 7 are absolute, so their operand already counts units. The others are
			// relative: taking 1000 off leaves the step, which is then applied to 125. For code 3
			// that is 990 - 1000 + 125 = 115 units, or offset 920; the unsigned subtraction wraps
			// and the addition brings it back.
			const std::uint64_t units = (code == 0 || code >= 6) ? expected : expected - 1000 + previous_units;
			const auto table = decoded(with_previous_1000(std::string(1, static_cast<char>(0x81 | (code << 4)))) + operand, 2);
			EXPECT_EQ(table[1].offset, units * 8);
		}

		INSTANTIATE_TEST_SUITE_P(EveryCode, AddressLibraryCodes,
			::testing::Values(
				CodeCase{ 0, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0x0807060504030201 },
				CodeCase{ 1, "", 1001 },
				CodeCase{ 2, "\xFF", 1255 },
				CodeCase{ 3, "\x0A", 990 },
				CodeCase{ 4, std::string("\x00\x01", 2), 1256 },
				CodeCase{ 5, std::string("\x64\x00", 2), 900 },
				CodeCase{ 6, std::string("\x34\x12", 2), 0x1234 },
				CodeCase{ 7, std::string("\x78\x56\x34\x12", 4), 0x12345678 }),
			[](const auto& info) { return "code_" + std::to_string(info.param.code); });

		TEST(AddressLibraryDecode, SumsAndDifferencesWrap)
		{
			// 0 - 1 gives the top value; the top value + 1 gives 0.
			const std::string packed = std::string("\x03\x01", 2) + std::string(8, '\xFF') + "\x11";
			// The previous id and offset start at 0, so code 3 can go below zero in the very first
			// entry.
			const auto table = decoded(packed, 2);
			EXPECT_EQ(table[0], (entry_t{ ~std::uint64_t{ 0 }, ~std::uint64_t{ 0 } }));
			EXPECT_EQ(table[1], (entry_t{ 0, 0 }));
		}

		TEST(AddressLibraryDecode, TypeByteF7IsValid)
		{
			// Both halves use code 7, a 32-bit absolute operand; the set top bit scales the
			// offset, 3 * 8 = 24.
			const auto table = decoded(std::string("\xF7\x07\x00\x00\x00\x03\x00\x00\x00", 9), 1);
			EXPECT_EQ(table[0], (entry_t{ 7, 24 }));
		}

		TEST(AddressLibraryDecode, IdCodesFrom8AreUnhandled)
		{
			// The counter is an int because an 8-bit one could never exceed 0xFF and the loop
			// would not end.
			for (int type = 0x08; type <= 0xFF; ++type) {
				if ((type & 0x0F) < 8) {
					continue;
				}
				// Sixteen bytes follow, enough for two operands of the widest kind, so running
				// short cannot be the cause of the failure.
				EXPECT_EQ(decode_status(std::string(1, static_cast<char>(type)) + std::string(16, '\0'), 1), status::unhandled_type)
					<< "type byte " << type;
			}
		}

		TEST(AddressLibraryDecode, ScaledEntryWithPointerSizeZeroIsRejected)
		{
			EXPECT_EQ(decode_status("\x91", 1, 0), status::zero_pointer_size);
			// Unscaled entries never use the pointer size, so zero is accepted for them.
			EXPECT_EQ(decode_status(std::string("\x11\x11", 2), 2, 0), status::ok);
		}

		TEST(AddressLibraryDecode, EndingInsideAnEntryIsAStreamFailure)
		{
			const std::string whole = std::string("\x11", 1) + std::string("\x72\x01\x02\x03\x04\x05", 6);
			// The second entry is a type byte, a 1-byte id operand and a 4-byte offset operand.
			// The cuts therefore fall before its type byte, before each operand and inside the
			// offset.
			for (std::size_t length = 1; length < whole.size(); ++length) {
				EXPECT_EQ(decode_status(whole.substr(0, length), 2), status::stream_failure) << "length " << length;
			}
			EXPECT_EQ(decode_status(whole, 2), status::ok);
		}

		TEST(AddressLibraryDecode, TheFirstFaultInFileOrderDecides)
		{
			// The third entry is missing as well, but the bad type byte of the second comes first.
			EXPECT_EQ(decode_status("\x11\x08", 3), status::unhandled_type);
			EXPECT_EQ(decode_status("\x91\x08", 2, 0), status::zero_pointer_size);
		}

		TEST(AddressLibraryDecode, CompactWriterFilesRoundTripInOneToThreeBytesPerEntry)
		{
			const auto entries = fixtures::realistic_entries(100'000, 7);
			const auto packed = fixtures::encode_entries(entries, 8, fixtures::Encoding::compact);
			// An entry takes at least its type byte, hence the lower bound.
			EXPECT_GE(packed.size(), entries.size());
			EXPECT_LE(packed.size(), entries.size() * 3);
			EXPECT_EQ(decoded(packed, entries.size()), addrlib_test::to_entries(entries));
		}

		TEST(AddressLibraryDecode, FullWriterFilesRoundTrip)
		{
			const auto entries = fixtures::realistic_entries(1000, 3);
			const auto packed = fixtures::encode_entries(entries, 8, fixtures::Encoding::full);
			EXPECT_EQ(packed.size(), entries.size() * 17);
			EXPECT_EQ(decoded(packed, entries.size()), addrlib_test::to_entries(entries));
		}

		// A file's entries as the loader reads them: the header, then the packed bytes it reads for them.
		std::vector<entry_t> loaded(const std::string& file, table_shape* shape = nullptr)
		{
			istream_t stream(file);
			header_t header;
			EXPECT_EQ(header.read(stream), status::ok);
			// Must follow header.read, which leaves the stream at the first packed byte and
			// supplies the entry count that limits how much is read.
			const auto packed = read_packed(stream, header);
			std::vector<entry_t> table(header.entry_count());
			EXPECT_EQ(decode(packed, header.pointer_size(), table, nullptr, shape), status::ok);
			return table;
		}

		// 17 bytes each: a type byte and two 64-bit operands.
		TEST(AddressLibraryDecode, AFileOfOnlyTheWidestEntriesLoads)
		{
			const auto entries = fixtures::realistic_entries(1000, 3);
			const auto file = fixtures::address_library({}, entries, fixtures::Encoding::full);
			ASSERT_EQ(file.size(), fixtures::encode_header({}, entries.size()).size() + entries.size() * 17);
			EXPECT_EQ(loaded(file), addrlib_test::to_entries(entries));
		}

		// The shape of `table` read off it plainly: stretches of the fewest
		// entries, a power of two, that cut it into kStretches or fewer, each
		// marked when an entry in it is below the one before.
		table_shape plain_shape(const std::vector<entry_t>& table)
		{
			table_shape shape;
			shape.stretch_shift = 0;
			// Were kStretches 4096, 10,000 entries would need shift 2: 4096 and 8192 fall short,
			// 16,384 is enough.
			while ((table_shape::kStretches << shape.stretch_shift) < table.size()) {
				++shape.stretch_shift;
			}
			shape.size = table.size();
			bool ascends = true;
			for (std::size_t i = 0; i < table.size(); ++i) {
				// The first entry is compared with 0, so it never counts as a descent.
				const std::uint64_t previous = i == 0 ? 0 : table[i - 1].id;
				const bool descends = table[i].id < previous;
				ascends = ascends && !descends;
				// Counts only the leading run, as `ascends` never turns true again. Ids 5, 7, 6, 9
				// give ascending 2 and descents 1. Equal ids do not break the run.
				shape.ascending += ascends ? 1 : 0;
				shape.descents += descends ? 1 : 0;
				if (descends) {
					const std::size_t stretch = i >> shape.stretch_shift;
					shape.descended[stretch / 64] |= std::uint64_t{ 1 } << (stretch % 64);
				}
				shape.least_id = std::min(shape.least_id, table[i].id);
				shape.greatest_id = std::max(shape.greatest_id, table[i].id);
				shape.greatest_offset = std::max(shape.greatest_offset, table[i].offset);
			}
			// The whole table was decoded, so the figures at the end equal the totals.
			shape.ended = shape.size;
			shape.descents_ended = shape.descents;
			return shape;
		}

		// Sizes of one stretch an entry, of two (a power of two), of four and of 32.
		TEST(AddressLibraryDecode, TheShapeIsThatOfTheEntriesWritten)
		{
			for (const std::size_t count : { std::size_t{ 1000 }, std::size_t{ 8192 }, std::size_t{ 10'000 }, std::size_t{ 100'000 } }) {
				const auto entries = addrlib_test::to_entries(fixtures::realistic_entries(count, 5));
				// Without a descent no stretch would be marked, and the comparison below would
				// prove little.
				ASSERT_GT(plain_shape(entries).descents, 0u);
				for (const auto encoding : { fixtures::Encoding::compact, fixtures::Encoding::full }) {
					table_shape shape;
					// The entries are generated a second time, so the same count and seed must
					// give the same ones.
					const auto table = loaded(fixtures::address_library({}, fixtures::realistic_entries(count, 5), encoding), &shape);
					ASSERT_EQ(table, entries);
					EXPECT_EQ(shape, plain_shape(entries)) << count << " entries, encoding " << static_cast<int>(encoding);
				}
			}
		}

		// Returns the header even when the read fails, so a test can look at the fields that were
		// read before the failure.
		header_t header_of(std::string_view file, status expected = status::ok)
		{
			istream_t stream(file);
			header_t header;
			EXPECT_EQ(header.read(stream), expected);
			return header;
		}

		TEST(AddressLibraryHeader, ReadsEveryField)
		{
			const auto header = header_of(fixtures::encode_header(
				{ .version = { 1, 7, 23, 0 }, .name = "Starfield", .pointer_size = 8, .entry_count = 1234 }, 0));
			EXPECT_EQ(header.format(), 2u);
			EXPECT_EQ(header.version(), Version(1, 7, 23, 0));
			EXPECT_EQ(header.name(), "Starfield");
			EXPECT_EQ(header.pointer_size(), 8u);
			EXPECT_EQ(header.entry_count(), 1234u);
		}

		TEST(AddressLibraryHeader, KeepsTheLow16BitsOfEachVersionComponent)
		{
			// 65537 is 0x10001, which keeps 1; 0x10003 keeps 3.
			const auto header = header_of(fixtures::encode_header({ .version = { 65537, 2, 0x10003, 4 } }, 0));
			EXPECT_EQ(header.version(), Version(1, 2, 3, 4));
		}

		TEST(AddressLibraryHeader, ALongNameIsReadToItsEnd)
		{
			const std::string name(300, 'n');
			const auto header = header_of(fixtures::encode_header({ .name = name, .pointer_size = 4, .entry_count = 9 }, 0));
			// Only 19 characters are kept, yet all 300 must be consumed, or the pointer size and
			// entry count after them would be read from the name's bytes.
			EXPECT_EQ(header.name(), name.substr(0, 19));
			EXPECT_EQ(header.pointer_size(), 4u);
			EXPECT_EQ(header.entry_count(), 9u);
		}

		TEST(AddressLibraryHeader, OtherFormatsAreUnsupported)
		{
			const auto header = header_of(fixtures::encode_header({ .format = 1 }, 0), status::unsupported_format);
			EXPECT_EQ(header.format(), 1u);
		}

		TEST(AddressLibraryHeader, ShortHeadersAreStreamFailures)
		{
			const auto whole = fixtures::encode_header({ .name = "abc" }, 5);
			// The cuts leave nothing, part of the first field, everything before the name's
			// length, one character of the name, and all but the last byte.
			for (const std::size_t length : { std::size_t{ 0 }, std::size_t{ 3 }, std::size_t{ 20 }, std::size_t{ 25 }, whole.size() - 1 }) {
				header_of(whole.substr(0, length), status::stream_failure);
			}
			// The name's length, at byte 20, is replaced by the largest 32-bit pattern with no
			// text behind it.
			std::string huge_name = fixtures::encode_header({}, 0).substr(0, 20) + std::string("\xFF\xFF\xFF\xFF", 4);
			header_of(huge_name, status::stream_failure);
		}

		TEST(AddressLibraryHeader, AnEntryCountTheRestCannotHoldIsAStreamFailure)
		{
			const auto header = header_of(fixtures::encode_header({ .entry_count = 10 }, 0));
			// Ten entries need at least ten type bytes, so nine bytes cannot hold them.
			EXPECT_EQ(check_entry_count(header, 9), status::stream_failure);
			EXPECT_EQ(check_entry_count(header, 10), status::ok);
		}

		TEST(AddressLibraryHeader, PackedBytesAreReadUpToWhatTheEntriesCanTake)
		{
			const auto file = fixtures::encode_header({ .entry_count = 2 }, 0) + std::string(100, '\x11');
			istream_t stream(file);
			header_t header;
			ASSERT_EQ(header.read(stream), status::ok);
			constexpr std::size_t kWidestEntry = 17;  // a type byte and two 64-bit operands
			// Of the 100 bytes, 34 are taken and 66 stay in the stream.
			EXPECT_EQ(read_packed(stream, header).size(), 2 * kWidestEntry);
			EXPECT_EQ(stream.remaining(), 100 - 2 * kWidestEntry);
		}

		TEST(AddressLibraryFind, FindsBothEndsAndTheMiddle)
		{
			EXPECT_EQ(find(kWorkedExampleSorted, 100)->offset, 800u);
			EXPECT_EQ(find(kWorkedExampleSorted, 106)->offset, 908u);
			EXPECT_EQ(find(kWorkedExampleSorted, 103)->offset, 900u);
		}

		TEST(AddressLibraryFind, AnIdNotInTheTableIsNotFound)
		{
			// 102 lies in the gap between 101 and 103; the others lie outside either end.
			for (const std::uint64_t id : { 102u, 99u, 107u, 0u }) {
				EXPECT_EQ(find(kWorkedExampleSorted, id), nullptr) << id;
			}
			EXPECT_EQ(find({}, 100), nullptr);
		}

		TEST(AddressLibraryFind, TheFirstOfEqualIdsIsTaken)
		{
			const std::vector<entry_t> table{ { 1, 1 }, { 2, 20 }, { 2, 21 }, { 2, 22 }, { 3, 3 } };
			// Comparing addresses tells equal ids apart, and shows that the result points into the
			// caller's table.
			EXPECT_EQ(find(table, 2), &table[1]);
		}
	}
}
