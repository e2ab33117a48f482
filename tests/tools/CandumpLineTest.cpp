// The candump line codec: the lines candump, python-can's logger and the web
// console write, field by field, and the shared table of lines with what is
// printed for them or what the reader expected.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CandumpLine.h"

namespace {

using orlix::tools::formatCandumpLine;
using orlix::tools::LoggedFrame;
using orlix::tools::parseCandumpLine;
using Kind = LoggedFrame::Kind;

struct GoodLine {
  const char* line;
  int64_t micros;
  const char* interface;
  Kind kind;
  uint32_t id;
  bool extended;
  std::vector<uint8_t> data;  // a remote frame: its length as the one entry
};

TEST(CandumpLine, ReadsWhatTheCommonToolsWrite) {
  const std::vector<GoodLine> cases = {
      // candump -l: ten digits of seconds, six after the point
      {"(1436509052.249713) vcan0 044#2A366C2BBA", 1436509052249713, "vcan0", Kind::Data, 0x044,
       false, {0x2A, 0x36, 0x6C, 0x2B, 0xBA}},
      {"(0000000012.000001) can0 020E0141#0011223344556677", 12000001, "can0", Kind::Data,
       0x020E0141, true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
      // python-can's logger: %f seconds, lower or upper case digits
      {"(1700000000.5) vcan0 1FFFFFFF#", 1700000000500000, "vcan0", Kind::Data, 0x1FFFFFFF, true,
       {}},
      {"(3.250000) orlix 020e0282#abcdef", 3250000, "orlix", Kind::Data, 0x020E0282, true,
       {0xAB, 0xCD, 0xEF}},
      // the console's Export before it wrote six digits, and a timestamp without a point
      {"(1234.567) can0 020E0141#00", 1234567000, "can0", Kind::Data, 0x020E0141, true, {0x00}},
      {"(7) can0 7FF#01", 7000000, "can0", Kind::Data, 0x7FF, false, {0x01}},
      // digits past microseconds are cut off; blanks and a CR at the ends pass
      {"  (1.1234569)\tcan1   000#  \r", 1123456, "can1", Kind::Data, 0, false, {}},
      // cansend's dots between bytes
      {"(1.0) can0 123#11.22.33", 1000000, "can0", Kind::Data, 0x123, false, {0x11, 0x22, 0x33}},
      // remote frames, with and without a length; an error frame
      {"(2.0) can0 123#R", 2000000, "can0", Kind::Remote, 0x123, false, {0}},
      {"(2.0) can0 020E0141#R8", 2000000, "can0", Kind::Remote, 0x020E0141, true, {8}},
      {"(2.0) can0 20000080#0000000000000000", 2000000, "can0", Kind::Error, 0x80, true,
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parseCandumpLine(c.line);
    ASSERT_TRUE(parsed.ok()) << parsed.expected;
    const LoggedFrame& frame = parsed.frame;
    EXPECT_EQ(frame.timestampMicros, c.micros);
    EXPECT_EQ(frame.interface, c.interface);
    EXPECT_EQ(frame.kind, c.kind);
    EXPECT_EQ(frame.id, c.id);
    EXPECT_EQ(frame.extended, c.extended);
    if (c.kind == Kind::Remote) {
      EXPECT_EQ(frame.size, c.data.at(0));
    } else {
      EXPECT_EQ(std::vector<uint8_t>(frame.data.begin(), frame.data.begin() + frame.size), c.data);
    }
  }
}

// The table the web console's codec is checked against too: each row a line
// and the line printed for what was read, or what the reader expected.
TEST(CandumpLine, ReadsAndPrintsTheSharedTable) {
  std::ifstream table(ORLIX_CANDUMP_CASES);
  ASSERT_TRUE(table) << ORLIX_CANDUMP_CASES;
  size_t rows = 0;
  for (std::string row; std::getline(table, row);) {
    if (row.empty() || row[0] == '#') continue;
    const size_t tab = row.find('\t');
    ASSERT_NE(tab, std::string::npos) << row;
    const std::string line = row.substr(0, tab);
    const std::string wanted = row.substr(tab + 1);
    SCOPED_TRACE(line);
    const auto parsed = parseCandumpLine(line);
    EXPECT_EQ(parsed.ok() ? formatCandumpLine(parsed.frame) : "expected " + parsed.expected, wanted);
    ++rows;
  }
  EXPECT_GT(rows, 0u);
}

TEST(CandumpLine, BlankLinesAreTold) {
  EXPECT_TRUE(orlix::tools::isBlankLine(""));
  EXPECT_TRUE(orlix::tools::isBlankLine(" \t\r"));
  EXPECT_FALSE(orlix::tools::isBlankLine(" x"));
}

}  // namespace
