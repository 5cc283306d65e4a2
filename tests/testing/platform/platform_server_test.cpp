// The test platform server answers both request forms of the runtime XML
// with the faults tests switch on, and keeps every tracking record; checked
// with the program's own clients (libcurl for the runtime XML, the plain
// HTTP client for the records).
#include "testing/platform/platform_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/curl_request.h"
#include "download/simple_http.h"
#include "platform/text/text.h"

using qiv::testing::PlatformFault;
using qiv::testing::PlatformRequest;
using qiv::testing::PlatformTestServer;

namespace {

const std::string kXml = qiv::testing::RuntimeXml("<version>2.0.1</version>", {"<ProductID>11</ProductID>"});

std::string Get(const PlatformTestServer& s, const std::string& target) {
  CurlLimits limits;
  limits.attempts = 1;
  return CurlRequest(platform::Utf8ToWideString(s.Root() + target), false, {}, true, false, limits);
}

TEST(PlatformTestServer, AnswersBothRequestFormsWithTheFaultsSwitchedOn) {
  PlatformTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetRuntimeXml(kXml);
  const std::string query = "rest/v2/downloader/runtime/?client_sign={ab}&product_id=7&qiv=3.0.3";
  const std::string file = "pkg/xml/7_abc.xml";
  EXPECT_EQ(Get(server, query), kXml);
  EXPECT_EQ(Get(server, file), kXml);
  EXPECT_EQ(Get(server, "pkg/setup.exe"), "not found");

  struct Case {
    PlatformFault fault;
    std::string answer;
  } cases[] = {
      {PlatformFault::kStatus500, "server busy"},
      {PlatformFault::kEmpty, ""},
      {PlatformFault::kTruncated, kXml.substr(0, kXml.size() / 2)},
      {PlatformFault::kBindFirst, PlatformTestServer::BindBeforeRuntime(kXml)},
  };
  for (const Case& c : cases) {
    server.SetFault(c.fault, 1);
    EXPECT_EQ(Get(server, query), c.answer);
    EXPECT_EQ(Get(server, query), kXml);  // only the next request had it
  }
  EXPECT_LT(PlatformTestServer::BindBeforeRuntime(kXml).find("<bind>"),
            PlatformTestServer::BindBeforeRuntime(kXml).find("<runtime>"));

  // A hang holds the request until the client gives up; the next is served.
  server.SetFault(PlatformFault::kHang, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(server, file), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Get(server, file), kXml);

  std::vector<PlatformRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 13u);
  EXPECT_EQ(requests[0].kind, PlatformRequest::Kind::kRuntimeQuery);
  EXPECT_EQ(requests[0].target, "/" + query);
  EXPECT_EQ(requests[1].kind, PlatformRequest::Kind::kRuntimeFile);
  EXPECT_EQ(requests[2].kind, PlatformRequest::Kind::kOther);
  EXPECT_EQ(requests[3].answered, 500);
  EXPECT_EQ(requests[11].answered, 0);  // held
}

TEST(PlatformTestServer, KeepsEveryTrackingRecordWhateverItAnswers) {
  PlatformTestServer server;
  ASSERT_TRUE(server.Start("127.0.0.3"));
  const std::wstring url = platform::Utf8ToWideString(server.Root()) + L"rest/v2/downloader/track?client_sign={x}";
  CSimpleHttp first;
  EXPECT_EQ(first.PostXml(url, L"<qiv_tracker>one</qiv_tracker>"), 0);
  server.SetTrackStatus(500);
  CSimpleHttp second;
  EXPECT_EQ(second.PostXml(url, L"<qiv_tracker>two</qiv_tracker>"), -1);
  ASSERT_TRUE(server.WaitForTrackRecords(2));
  EXPECT_EQ(server.TrackRecords(),
            (std::vector<std::string>{"<qiv_tracker>one</qiv_tracker>", "<qiv_tracker>two</qiv_tracker>"}));

  // Stopped, the port refuses; started again on it, the records carry over.
  uint16_t port = server.port();
  server.Stop();
  CSimpleHttp refused;
  EXPECT_EQ(refused.PostXml(url, L"<x/>"), -1);
  ASSERT_TRUE(server.Start("127.0.0.3", port));
  EXPECT_EQ(server.TrackRecords().size(), 2u);
}

}  // namespace
