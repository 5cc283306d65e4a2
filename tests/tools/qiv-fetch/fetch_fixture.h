// The fixture of qiv-fetch's runs against the test CDN: one CDN address, a
// scratch save folder and a scratch temporary folder (the engine's log).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cdn/cdn_fixture.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace qiv::test {

class FetchRun : public ::testing::Test {
 protected:
  // Not in SetUp: a test that re-runs itself in a mount namespace starts
  // the CDN only inside it.
  void Begin() {
    ASSERT_TRUE(cdn.Start({kAddress}));
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(0, cdn.Stop());
    }
  }
  std::string Url(const std::string& file) const { return cdn.Url(kAddress, file); }
  std::string Peer() const { return std::string(kAddress) + ":" + std::to_string(cdn.port()); }
  std::string Dir() const { return out.path().string(); }
  std::vector<std::string> Env() const { return {"TMPDIR=" + tmp.path().string()}; }
  // qiv-fetch URL --dir <scratch> --retry-pause 0 EXTRA...
  std::vector<std::string> Command(const std::string& url, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{QIV_FETCH_BINARY, url, "--dir", Dir(), "--retry-pause", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  RunResult Fetch(const std::string& url, std::vector<std::string> extra = {}) const {
    return RunProgram(Command(url, std::move(extra)), Env());
  }

  static constexpr const char* kAddress = "127.0.0.2";
  qiv::testing::CdnServer cdn;
  ScratchDir out{"qiv-fetch-out"};
  ScratchDir tmp{"qiv-fetch-tmp"};

 private:
  bool started_ = false;
};

}  // namespace qiv::test
