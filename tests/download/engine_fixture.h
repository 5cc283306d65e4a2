// The engine tests' fixture: a test CDN on 127.0.0.2-4, a scratch save
// folder, a DownloaderManager with a recording owner.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

#include "download/address_registry.h"
#include "download/downloader_manager.h"
#include "testing/cdn/cdn_fixture.h"
#include "tests/common/test_files.h"
#include "tests/download/engine_support.h"
#include "tests/download/test_support.h"

namespace qiv::test {

inline qiv::testing::CdnRule RateRule(int64_t rate) {
  qiv::testing::CdnRule r;
  r.rate = rate;
  return r;
}

const char kHosts[] = "127.0.0.2 cdn.test\n127.0.0.3 cdn.test\n127.0.0.4 cdn.test\n";

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    qiv::test::LogCapture start_log;  // the program log, in a scratch temporary folder
    CDownloadManager::SetRetryPauseForTesting(30);
    CDownloadManager::SetDefaultSegments(6);
    CAddressRegistry::Get().ResetForTesting();
    CurlLimits generous;
    generous.connect_timeout_ms = 5000;
    generous.transfer_timeout_ms = 5000;
    CAddressRegistry::Get().SetProbeLimits(generous);
  }
  // The CDN serves TLS too when given a certificate and key (PEM); it
  // takes `port` when that is free, else any.
  void Begin(const std::string& cert_pem = "", const std::string& key_pem = "", uint16_t port = 0) {
    if (!cert_pem.empty()) cdn.UseTls(cert_pem, key_pem);
    if (!port || !cdn.Start({"127.0.0.2", "127.0.0.3", "127.0.0.4"}, port)) {
      ASSERT_TRUE(cdn.Start({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    }
    char pattern[] = "/tmp/qiv-engine-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    dir = std::string(pattern) + "/";
    dm = std::make_unique<ns_VDL::DownloaderManager>();
    dm->SetCallBack(&rec);
    started = true;
  }
  void TearDown() override {
    if (!started) return;
    dm.reset();
    EXPECT_EQ(0, cdn.Stop());
    EXPECT_FALSE(rec.bad_thread());
    CDownloadManager::SetDefaultSegments(6);
  }
  std::wstring Url(const std::string& file, const std::string& host = "127.0.0.2") {
    return W("http://" + host + ":" + std::to_string(cdn.port()) + file);
  }
  std::wstring HttpsUrl(const std::string& file, const std::string& host = "127.0.0.2") {
    return W("https://" + host + ":" + std::to_string(cdn.port()) + file);
  }
  int Add(const std::wstring& url, const char* name, const wchar_t* md5 = nullptr, int id = 7, int force = 0) {
    std::wstring wname = name ? W(name) : L"";
    return dm->AddTask(url.c_str(), W(dir).c_str(), name ? wname.c_str() : nullptr, id, nullptr, md5, force);
  }
  // Runs task `id` on `url` to its end with a recorder of its own; its code
  // (-1 when it did not end within two minutes).
  int RunTask(const std::wstring& url, int id = 7, const char* name = nullptr) {
    Recorder r;
    dm->SetCallBack(&r);
    EXPECT_EQ(id, Add(url, name, nullptr, id));
    int code = r.WaitResult(120000);
    dm->SetCallBack(&rec);
    return code;
  }
  // Downloads part of `file` (at least `at_least` bytes, the CDN limited by
  // the caller) as task 7 and stops it: the partial file is left with a
  // record of six ranges whose bytes are the file's. The record.
  ResumeRecord DownloadPartly(const std::wstring& url, const std::string& file, int64_t at_least) {
    EXPECT_EQ(7, Add(url, nullptr));
    WaitDownloaded(*dm, 7, at_least);
    EXPECT_EQ(1, dm->StopTask(7));
    std::string partial = dir + file.substr(file.rfind('/') + 1) + ".~P2S";
    ResumeRecord record = ReadResumeRecord(partial);
    EXPECT_EQ(6, record.count);
    EXPECT_GE(record.downloaded, at_least);
    EXPECT_TRUE(RecordMatchesSource(partial, cdn.root() + file, record));
    return record;
  }
  // The partial file of `file` (of `size` bytes) still holds what `before`
  // recorded: nothing already downloaded was lost.
  void ExpectPartialKept(const std::string& file, int64_t size, const ResumeRecord& before) {
    std::string partial = dir + file.substr(file.rfind('/') + 1) + ".~P2S";
    ResumeRecord now = ReadResumeRecord(partial);
    EXPECT_EQ(before.downloaded, now.downloaded);
    EXPECT_TRUE(RecordMatchesSource(partial, cdn.root() + file, now));
    EXPECT_EQ(size + 24 * 6 + 4, FileSizeOf(partial));
  }
  // Bytes of ranged GETs (the workers' transfers) in the CDN's log.
  int64_t RangedBytes() {
    int64_t n = 0;
    for (const auto& r : cdn.Requests()) {
      if (r.method == "GET" && r.range != "-" && r.range != "bytes=0-" && r.range != "bytes=0-1") n += r.body_bytes;
    }
    return n;
  }
  // Body bytes of every GET in the CDN's log (of one address when given).
  int64_t BodyBytes(const std::string& addr = "") {
    int64_t n = 0;
    for (const auto& r : cdn.Requests()) {
      if (r.method == "GET" && (addr.empty() || r.addr == addr)) n += r.body_bytes;
    }
    return n;
  }
  qiv::testing::CdnServer cdn;
  std::string dir;
  Recorder rec;
  std::unique_ptr<ns_VDL::DownloaderManager> dm;
  bool started = false;
};

}  // namespace qiv::test
