// Texts of device error codes and the lines printed for update failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ServerSideOTA.h"

namespace {

using orlix::driver::ota::v2::message_for_nack;
using orlix::driver::ota::v2::Nack;

TEST(MessageForNack, GivesTheTextOfEveryCode) {
  const struct {
    unsigned code;
    const char* text;
  } cases[] = {
      {0, "Invalid argument for operation"},
      {1, "Invalid file index"},
      {2, "Operation aborted"},
      {3, "Device busy"},
      {4, "Access denied"},
      {16, "Chunk CRC mismatch"},
      {17, "Chunk commit failure"},
      {18, "Chunk buffer overrun"},
      {32, "Unknown payload-layer error"},
      {33, "Header magic failure; did you upload a valid OlxOTA file?"},
      {34, "Firmware file uses incorrect OlxOTA version"},
      {35, "Firmware file is not for this device"},
      {36, "Key signature failure"},
      {37, "Header HMAC failure"},
      {38, "Block header magic failure"},
      {39, "Block header HMAC failure"},
      {40, "Block header invalid"},
      {41, "Data address invalid"},
      {42, "Block data invalid"},
      {43, "Page erase failure"},
      {44, "Flash operation failure"},
      {45, "Final verification failure"},
      {46, "Incomplete data uploaded"},
      // Gaps between and after the groups.
      {5, "Unknown error"},
      {15, "Unknown error"},
      {19, "Unknown error"},
      {31, "Unknown error"},
      {47, "Unknown error"},
      {255, "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(message_for_nack(static_cast<Nack>(c.code)), c.text) << "code " << c.code;
  }
}

struct PrintCase {
  const char* name;
  std::function<void()> print;
  std::string line;
};

TEST(ErrorLines, GoToStandardErrorOnly) {
  const PrintCase cases[] = {
      {"nack_code 16", [] { nack_code(16); },
       "[orlix-kestrix] Received NAck with error code Chunk CRC mismatch (16)\n"},
      {"nack_code of a gap", [] { nack_code(200); },
       "[orlix-kestrix] Received NAck with error code Unknown error (200)\n"},
      {"handle_nack of a refusal", [] { handle_nack(17, 33); },
       "[orlix-kestrix] Received NAck with error code Header magic failure; did you upload a "
       "valid OlxOTA file? (33)\n"},
      {"handle_nack of an acknowledge", [] { handle_nack(16, 33); },
       "[orlix-kestrix] Received unexpected response code 16\n"},
      {"handle_nack of another reply", [] { handle_nack(1, 0); },
       "[orlix-kestrix] Received unexpected response code 1\n"},
      {"handle_error interrupted", [] { handle_error(-254); }, "[orlix-kestrix] OTA interrupted!\n"},
      {"handle_error timed out", [] { handle_error(-255); }, "[orlix-kestrix] OTA timed out!\n"},
      {"handle_error refusal 32", [] { handle_error(-32); },
       "[orlix-kestrix] Received NAck with error code Unknown payload-layer error (32)\n"},
      {"handle_error refusal 46", [] { handle_error(-46); },
       "[orlix-kestrix] Received NAck with error code Incomplete data uploaded (46)\n"},
      {"handle_error cuts to 8 bits", [] { handle_error(-(256 + 16)); },
       "[orlix-kestrix] Received NAck with error code Chunk CRC mismatch (16)\n"},
      {"handle_error of the most negative value", [] { handle_error(INT32_MIN); },
       "[orlix-kestrix] Received NAck with error code Invalid argument for operation (0)\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.print();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
}

}  // namespace
