// The chunk checksum and the decoding of a slot-state reply.
#include <gtest/gtest.h>

#include <string>

#include "ServerSideOTA.h"

namespace {

struct CrcCase {
  const char* name;
  uint32_t preset;
  std::string data;
  uint32_t expected;
};

uint32_t crcOf(uint32_t preset, const std::string& data) {
  return crc32_mpeg2(preset, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(Crc32Mpeg2, MatchesReferenceValues) {
  const CrcCase cases[] = {
      {"check value", 0xFFFFFFFF, "123456789", 0x0376E6E7},
      {"no data returns the register", 0xFFFFFFFF, "", 0xFFFFFFFF},
      {"no data returns any register", 0x12345678, "", 0x12345678},
      {"no preset applied", 0, std::string(1, '\0'), 0},
      {"one bit through the polynomial", 0, std::string(1, '\x01'), 0x04C11DB7},
      {"high bytes", 0xFFFFFFFF, std::string(8, '\xFF'), 0xC704DD7B},
      {"no final inversion", 0xFFFFFFFF, "\x80", 0x27045F5A},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crcOf(c.preset, c.data), c.expected) << c.name;
  }
}

TEST(Crc32Mpeg2, CarriesTheRegisterAcrossCalls) {
  // A chunk is checksummed frame by frame; the split must not matter.
  EXPECT_EQ(crcOf(crcOf(0xFFFFFFFF, "12345"), "6789"), 0x0376E6E7u);
}

// One byte through a zero register, bit by bit, MSB first: every byte value
// takes both of its nibbles through the checksum's steps.
uint32_t bitwiseCrcOf(uint8_t byte) {
  uint32_t crc = static_cast<uint32_t>(byte) << 24;
  for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04C11DB7u : 0u);
  return crc;
}

TEST(Crc32Mpeg2, EveryNibbleStepIsThePolynomials) {
  for (int value = 0; value < 256; ++value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    EXPECT_EQ(crc32_mpeg2(0, &byte, 1), bitwiseCrcOf(byte)) << "byte " << value;
  }
}

struct StatCase {
  const char* name;
  uint8_t reply[8];
  orlix::driver::ota::SlotStat expected;
};

TEST(DecodeStat, DecodesEveryField) {
  const StatCase cases[] = {
      {"all read flags set",
       {1, 0x34, 0x12, 0x8D, 0xFF, 0x01, 0x02, 0x03},
       {1, 0x1234, true, false, true, true, 8, true, 0x030201}},
      {"only flag1", {1, 0, 0, 0x02, 0, 0, 0, 0}, {1, 0, false, true, false, false, 0, false, 0}},
      {"high bits without bit 7",
       {1, 0, 0, 0x70, 0, 0xFF, 0xFF, 0xFF},
       {1, 0, false, false, false, false, 7, false, 0xFFFFFF}},
      {"no flags, other index", {9, 0xFF, 0xFF, 0, 0xAB, 0, 0, 0}, {9, 0xFFFF, false, false, false, false, 0, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stat = orlix::driver::ota::decode_stat(c.reply);
    EXPECT_EQ(stat.index, c.expected.index);
    EXPECT_EQ(stat.info16, c.expected.info16);
    EXPECT_EQ(stat.exists, c.expected.exists);
    EXPECT_EQ(stat.flag1, c.expected.flag1);
    EXPECT_EQ(stat.writeable, c.expected.writeable);
    EXPECT_EQ(stat.executable, c.expected.executable);
    EXPECT_EQ(stat.flagsHigh, c.expected.flagsHigh);
    EXPECT_EQ(stat.dfuWriteable, c.expected.dfuWriteable);
    EXPECT_EQ(stat.info24, c.expected.info24);
  }
}

}  // namespace
