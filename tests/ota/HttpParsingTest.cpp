// The pieces of the HTTP interface that turn text into numbers and back: the
// path's integers and the status record's JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "HttpRoutes.h"
#include "RequestParsing.h"
#include "UpdateRegistry.h"

namespace orlix::driver {
namespace {

constexpr size_t kUnwritten = 12345;

struct Conversion {
  const char* text;
  int32_t value;
  size_t end;  // kUnwritten: the end argument must be left alone
};

TEST(TryStoui, ConvertsTheLeadingInteger) {
  const Conversion cases[] = {
      {"0", 0, 1},
      {"917504/status", 917504, 6},
      {"+7x", 7, 2},
      {"-7", -7, 2},
      {"  \t42", 42, 5},
      {"007", 7, 3},
      {"2147483647", 2147483647, 10},
      {"-2147483648", INT32_MIN, 11},
      {"2147483648", -1, kUnwritten},
      {"-2147483649", -1, kUnwritten},
      {"99999999999999999999999", -1, kUnwritten},
      {"", -1, kUnwritten},
      {"+", -1, kUnwritten},
      {"- 5", -1, kUnwritten},
      {"x5", -1, kUnwritten},
      {"/5", -1, kUnwritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t end = kUnwritten;
    EXPECT_EQ(try_stoui(c.text, &end), c.value);
    EXPECT_EQ(end, c.end);
  }
}

TEST(Tokint, ReadsOneSlashNumberSegment) {
  // end indexes the text itself: the first character after the number.
  const Conversion cases[] = {
      {"/0/917504/start", 0, 2}, {"/917504/status", 917504, 7},
      {"/+0/1", 0, 3},           {"/255", 255, 4},
      {"/-1/status", -1, 3},     {"/2147483648/status", -1, kUnwritten + 1},
      {"/", -1, kUnwritten},     {"", -1, kUnwritten},
      {"5/1", -1, kUnwritten},   {"//1", -1, kUnwritten + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t end = kUnwritten;
    EXPECT_EQ(tokint(c.text, &end), c.value);
    EXPECT_EQ(end, c.end);
  }
}

TEST(HashAddr, PutsTheBusAboveTheCanId) {
  EXPECT_EQ(hash_addr(0, 917504), 917504u);
  EXPECT_EQ(hash_addr(255, 0xFFFFFFFF), 0xFFFFFFFFFFull);
  EXPECT_NE(hash_addr(1, 5), hash_addr(0, 5));
}

struct StatusCase {
  ota::OTAStatus status;
  const char* json;
};

const StatusCase kStatusCases[] = {
    {{ota::OTAState::Running, 2048, 12.5, 800},
     R"({"state": 1, "written": 2048, "pctProgress": 12.5, "speed": 800})"},
    {{ota::OTAState::Idle, 0, 0.0, 0.0},
     R"({"state": 0, "written": 0, "pctProgress": 0, "speed": 0})"},
    {{ota::OTAState::Succeeded, 4294967295u, 1e-05, 0.0001},
     R"({"state": 4, "written": 4294967295, "pctProgress": 1e-05, "speed": 0.0001})"},
    {{ota::OTAState::Failed, 16, 61.53845977783203, 1e16},
     R"({"state": 2, "written": 16, "pctProgress": 61.53845977783203, "speed": 1e+16})"},
    {{ota::OTAState::Aborted, 8, 99.9, 1234567890123456.0},
     R"({"state": 3, "written": 8, "pctProgress": 99.9, "speed": 1234567890123456})"},
};

TEST(StatusJson, WritesEachNumberInItsShortestExactForm) {
  for (const auto& c : kStatusCases) EXPECT_EQ(status_json(c.status), c.json);
}

// The tools read the record with the protocol's one reader: every record the
// library writes comes back field for field, the numbers exactly.
TEST(StatusJson, ReadsBackExactlyWithTheProtocolsReader) {
  for (const auto& c : kStatusCases) {
    SCOPED_TRACE(c.json);
    const auto read = wire::parseStatus(status_json(c.status));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->state, c.status.state);
    EXPECT_EQ(read->written, c.status.written);
    EXPECT_EQ(read->pctProgress, c.status.pctProgress);
    EXPECT_EQ(read->speed, c.status.speed);
  }
  const auto none = wire::parseStatus(wire::kNoSessionStatus);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->state, ota::OTAState::Idle);
  EXPECT_EQ(none->written, 0u);
}

}  // namespace
}  // namespace orlix::driver
