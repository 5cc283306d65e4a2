// One whole run of scripts/demo --auto without a display (its own Xvfb):
// every location it prints exists and holds what the run left there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "testing/common/server_process.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

namespace {

// The "  what:   path" lines of the demo's last part.
std::map<std::string, std::string> PrintedLocations(const std::string& out) {
  std::map<std::string, std::string> found;
  // Callers must make sure the "== demo " marker is present, as the test asserts before calling;
  // if it were missing, find would return npos and substr would throw std::out_of_range.
  std::istringstream in(out.substr(out.find("== demo ")));
  std::string line;
  // The first getline drops the marker line itself, so only the lines after it are scanned.
  std::getline(in, line);
  while (std::getline(in, line)) {
    // The first colon splits name from path, so paths may hold colons but names may not. For
    // example, "  log:   /tmp/d/qiv.log" has its colon at 5 and its path starting at 9, giving the
    // key "log" and the value "/tmp/d/qiv.log".
    size_t colon = line.find(':');
    size_t path = line.find_first_not_of(' ', colon + 1);
    // Lines without two leading spaces, without a colon or with nothing after it are skipped. A
    // later line with the same name overwrites an earlier one.
    if (line.rfind("  ", 0) != 0 || colon == std::string::npos || path == std::string::npos) continue;
    found[line.substr(2, colon - 2)] = line.substr(path);
  }
  return found;
}

// The width and height in a PNG file's header; 0 x 0 when it is not one.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
  // A PNG starts with its 8-byte signature, then the IHDR chunk's 4-byte length and "IHDR" at 12.
  // Width and height follow at 16 and 20, so anything under 24 bytes cannot hold them.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // The bytes are read big-endian, and the cast to uint8_t keeps high bytes from sign-extending.
    // For example, 00 00 02 80 gives 640.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(Demo, AutoRunWithoutDisplayLeavesEveryPrintedLocation) {
  if (geteuid() != 0) GTEST_SKIP() << "the demo runs qiv, which needs root";
  qiv::test::ScratchDir out("qiv-demo-run");
  qiv::test::RunResult run =
      qiv::test::RunProgram({"/bin/bash", QIV_SOURCE_DIR "/scripts/demo", "--auto", "--no-build", "--build-dir",
                             QIV_BUILD_DIR, "--out", out.path().string()},
                            {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"});
  // On failure, display.log is printed along with the demo's output.
  ASSERT_EQ(run.code, 0) << run.out << run.err << qiv::test::ReadAll(out.path() / "display.log");
  EXPECT_NE(run.out.find("demo: no display: the window runs under Xvfb"), std::string::npos) << run.out;
  ASSERT_NE(run.out.find("== demo "), std::string::npos) << run.out;
  // Any "MISSING" anywhere in the output fails the test.
  EXPECT_EQ(run.out.find("MISSING"), std::string::npos) << run.out;

  std::map<std::string, std::string> at = PrintedLocations(run.out);
  for (const char* what : {"log", "tracking record", "screenshot home", "screenshot progress", "screenshot finished",
                           "installed product", "its dependent", "thank-you page", "analytics events"}) {
    // This is an ASSERT so a missing name stops before at[what] would insert an empty path and
    // test that instead.
    ASSERT_TRUE(at.count(what)) << what << "\n" << run.out;
    EXPECT_TRUE(fs::exists(at[what])) << what << ": " << at[what];
    // rfind(prefix, 0) == 0 is a starts-with check: each location must lie inside the scratch
    // folder.
    EXPECT_EQ(at[what].rfind(out.path().string(), 0), 0u) << what << " outside the demo's folder: " << at[what];
  }
  // The pictures are the 640 x 440 window, one per page.
  for (const char* page : {"screenshot home", "screenshot progress", "screenshot finished"}) {
    EXPECT_EQ(PngSize(qiv::test::ReadAll(at[page])), std::make_pair(640u, 440u)) << page;
  }
  // The whole run happened: installed, started with Start Now, reported, thanked.
  const std::string record = qiv::test::ReadAll(at["tracking record"]);
  EXPECT_NE(record.find("product_id=\"4711\""), std::string::npos) << record;
  EXPECT_NE(record.find("<closetype>0</closetype>"), std::string::npos) << record;
  EXPECT_NE(record.find("<installstate>2000</installstate>"), std::string::npos) << record;
  // runs.log holds tab-separated fields; the kind of record comes first, then the file name.
  const std::string runs = qiv::test::ReadAll(out.path() / "installers/runs.log");
  EXPECT_NE(runs.find("install\tNodewise_setup.exe\t"), std::string::npos) << runs;
  EXPECT_NE(runs.find("install\tNodewise_helper_setup.exe\t"), std::string::npos) << runs;
  EXPECT_NE(runs.find("started\tNodewise.bin\t"), std::string::npos) << runs;
  EXPECT_NE(qiv::test::ReadAll(at["thank-you page"]).find("Thank you"), std::string::npos);
  const std::string events = qiv::test::ReadAll(at["analytics events"]);
  EXPECT_NE(events.find("\"downloader_startup\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"exit\""), std::string::npos) << events;
  const std::string log = qiv::test::ReadAll(at["log"]);
  EXPECT_NE(log.find(" - OnClick install."), std::string::npos);
  EXPECT_NE(log.find(" - OnClick run."), std::string::npos);
  EXPECT_NE(log.find("query host=[cdn.test], ip count=[3]"), std::string::npos);
  // Every service ended with the demo: none of their addresses answers.
  std::map<std::string, std::string> services = qiv::test::ReadNameValues(out.path() / "services.env");
  auto port = [&](const char* name) {
    const std::string& url = services[name];
    return static_cast<uint16_t>(url.empty() ? 0 : std::stoi(url.substr(url.rfind(':') + 1)));
  };
  struct Endpoint {
    const char* address;
    uint16_t port;
  } endpoints[] = {{"127.0.0.1", port("PLATFORM")}, {"127.0.0.1", port("ANALYTICS")}, {"127.0.0.1", port("PAGES")},
                   {"127.0.0.2", port("CDN")},      {"127.0.0.3", port("CDN")},       {"127.0.0.4", port("CDN")}};
  for (const Endpoint& e : endpoints) {
    ASSERT_NE(e.port, 0) << e.address;
    // The test takes an empty answer to mean nothing is listening there any more.
    EXPECT_EQ(qiv::testing::RawHttpGet(e.address, e.port, "/"), "") << e.address << ":" << e.port;
  }
}

}  // namespace
