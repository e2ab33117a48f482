// The firmware-update HTTP interface, against the running library on
// loopback: the request/reply table and the refusal of bodies it cannot read.
#include <gtest/gtest.h>

#include <string>

#include "HttpClient.h"
#include "SendRecorder.h"
#include "StartedLibrary.h"
#include "TestImage.h"
#include "UpdateClient.h"
#include "simdevices/V1Device.h"
#include "simdevices/V2Device.h"

namespace orlix::test {
namespace {

const char kFallback[] = "<the fallback page>";
const char kZeroRecord[] = R"({"state": 0, "written": 0, "pctProgress": 0.0, "speed": 0.0})";

bool isFallbackPage(const std::string& body) {
  const std::string head =
      "\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n</head>\n<body>\n<pre>\n";
  const std::string tail = "</pre>\n</body>\n</html>";
  return body.size() > head.size() + tail.size() && body.compare(0, head.size(), head) == 0 &&
         body.compare(body.size() - tail.size(), tail.size(), tail) == 0;
}

using HttpInterface = StartedLibrary;

TEST_F(HttpInterface, AnswersEachRequestAsDocumented) {
  // Rows run in order: the start rows create the session of device 917504
  // (manufacturer 14) that the later rows find. No device answers it.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;  // kFallback: the fallback page
    bool cors;
    const char* contentType;  // "": none
  } cases[] = {
      {"GET", "/", 200, kFallback, false, ""},
      {"OPTIONS", "/", 200, kFallback, false, ""},
      {"POST", "/status", 200, kFallback, false, ""},
      {"GET", "/ota", 200, kFallback, false, ""},
      {"GET", "/ota/0/917504", 200, kFallback, false, ""},
      {"GET", "/ota/0/", 200, kFallback, false, ""},
      {"GET", "/ota/256/1/status", 200, kFallback, false, ""},
      {"GET", "/ota/-1/917504/status", 200, kFallback, false, ""},
      {"GET", "/ota/0/2147483648/status", 200, kFallback, false, ""},
      {"GET", "/ota/0/-5/status", 200, kFallback, false, ""},
      {"GET", "/ota/0/917504/status", 200, kZeroRecord, true, "application/json"},
      {"PUT", "/ota/0/917504/status", 200, kZeroRecord, true, "application/json"},
      {"GET", "/ota/+0/917504/status", 200, kZeroRecord, true, "application/json"},
      {"GET", "/ota/7/917504/status", 200, kZeroRecord, true, "application/json"},
      {"GET", "/ota/0/917504/status/", 200, kFallback, true, ""},
      {"GET", "/ota/0/917504/status?x=1", 200, kFallback, true, ""},
      {"GET", "/ota/0/917504/Status", 200, kFallback, true, ""},
      {"OPTIONS", "/ota/0/5/anything", 204, "", true, ""},
      {"OPTIONS", "/ota/0/917504/start", 204, "", true, ""},
      {"POST", "/ota/0/917504/abort", 200, "-w-", true, ""},
      {"POST", "/ota/1/917504/start", 400, "-_-", true, ""},
      {"POST", "/ota/0/65536/start", 400, "-_-", true, ""},
      {"GET", "/ota/0/917504/start", 200, kFallback, true, ""},
      {"GET", "/ota/0/917504/abort", 200, kFallback, true, ""},
      {"post", "/ota/0/917504/start", 200, kFallback, true, ""},
      {"POST", "/ota/0/917504/start", 200, ":3c", true, ""},
      {"POST", "/ota/0/917504/start", 200, ":3c", true, ""},
      {"POST", "/ota/0/917504/abort", 200, ">w<", true, ""},
      {"GET", "/ota/0/917504/status", 200,
       R"({"state": 3, "written": 0, "pctProgress": 0, "speed": 0})", true, "application/json"},
      {"POST", "/ota/1/917504/abort", 200, "-w-", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpReply reply =
        http(c.method, c.target, c.method == std::string("POST") ? "image" : "");
    EXPECT_EQ(reply.status, c.status);
    if (c.body == kFallback) {
      EXPECT_TRUE(isFallbackPage(reply.body)) << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.cors ? "*" : "");
    EXPECT_EQ(reply.header("access-control-allow-methods"), c.cors ? "POST, GET, OPTIONS" : "");
    EXPECT_EQ(reply.header("access-control-allow-headers"), c.cors ? "Content-Type" : "");
    EXPECT_EQ(reply.header("content-type"), c.contentType);
  }
}

TEST_F(HttpInterface, RefusesAStartWhoseBodyItCannotRead) {
  constexpr uint32_t kDevice = 0x020E0003;
  sim::Attached<sim::V1Device> device(kDevice);
  const std::string chunked =
      "POST " + updatePath(kDevice, "start") +
      " HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nimage\r\n0\r\n\r\n";
  {
    SendRecorder sent;
    const HttpReply reply = httpRaw(chunked);
    EXPECT_EQ(reply.status, 411);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "POST, GET, OPTIONS");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "Content-Type");
    EXPECT_EQ(http("GET", updatePath(kDevice, "status")).body, kZeroRecord);
    EXPECT_TRUE(sent.frames().empty());
  }

  // An empty body that says so is an image like any other.
  const HttpReply reply = httpRaw("POST " + updatePath(kDevice, "start") +
                                  " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ":3c");
  EXPECT_EQ(waitForUpdateEnd(kDevice).state, kSucceeded);
  EXPECT_EQ(device.completedUpdates(), 1u);
}

// The endpoint takes the body length from the leading number of the value,
// after joining repeated headers: any other form would start the update with
// a body other than the image the client sent.
TEST_F(HttpInterface, RefusesAStartWhoseLengthIsNotPlainDigits) {
  constexpr uint32_t kDevice = 0x020E0004;
  sim::Attached<sim::V1Device> device(kDevice);
  const std::string image = imageOf(64);
  auto start = [&](const std::string& lengthHeaders) {
    return httpRaw("POST " + updatePath(kDevice, "start") +
                   " HTTP/1.1\r\nHost: localhost\r\n" + lengthHeaders +
                   "Connection: close\r\n\r\n" + image);
  };
  for (const char* lengthHeaders : {
           "Content-Length: 0x40\r\n",
           "Content-Length: +64\r\n",
           "Content-Length: 64x\r\n",
           "Content-Length: 6 4\r\n",
           "Content-Length:\r\n",
           "Content-Length: 0\r\nContent-Length: 64\r\n",
           "Content-Length: 64\r\nContent-Length: 65\r\n",
           "Content-Length: 64\r\ncontent-length: \r\n",
       }) {
    SCOPED_TRACE(lengthHeaders);
    SendRecorder sent;
    const HttpReply reply = start(lengthHeaders);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "POST, GET, OPTIONS");
    EXPECT_EQ(http("GET", updatePath(kDevice, "status")).body, kZeroRecord);
    EXPECT_TRUE(sent.frames().empty());
  }

  // The same number twice says the same length.
  for (const char* lengthHeaders :
       {"Content-Length: 64\r\n", "Content-Length: 64\r\nContent-Length: 064\r\n"}) {
    SCOPED_TRACE(lengthHeaders);
    EXPECT_EQ(start(lengthHeaders).body, ":3c");
    EXPECT_EQ(waitForUpdateEnd(kDevice).state, kSucceeded);
    EXPECT_EQ(device.image(), image);
  }
}

// The largest body the server reads is 1 MiB: an image of exactly that size
// goes to the device whole, one byte more is refused before anything starts.
TEST_F(HttpInterface, ImagesUpToOneMebibyteAreTaken) {
  constexpr uint32_t kDevice = 0x020E0007;
  constexpr size_t kLargestBody = 1048576;
  constexpr sim::V2SlotFlags kWriteable{true, true, true, false};
  sim::Attached<sim::V2Device> device(kDevice, kWriteable);
  {
    SendRecorder sent;
    const HttpReply reply = startUpdate(kDevice, imageOf(kLargestBody + 1));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(http("GET", updatePath(kDevice, "status")).body, kZeroRecord);
    EXPECT_TRUE(sent.frames().empty());
  }

  const std::string image = imageOf(kLargestBody);
  const UpdateStatus end = runUpdate(kDevice, image);
  EXPECT_EQ(end.state, kSucceeded);
  EXPECT_EQ(end.written, kLargestBody);
  EXPECT_TRUE(device.image() == image) << "the device holds " << device.image().size() << " bytes";
  EXPECT_EQ(device.completedUpdates(), 1);
}

}  // namespace
}  // namespace orlix::test
