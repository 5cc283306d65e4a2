#include "tests/app/setup/setup_fixture.h"

#include <cstdlib>

#include "app/env_probes.h"
#include "app/load_local_xml.h"
#include "download/address_registry.h"
#include "download/download_manager.h"
#include "download/md5.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "tests/app/startup/log_capture.h"

namespace fs = std::filesystem;

namespace qiv::test {

void SetupMachine::SetUp() {
  // Touched before TMPDIR is changed below; TearDown sets TMPDIR back to this capture's folder.
  LogCapture::Get();  // the program log, in the process's temporary folder
  for (const char* d : {"sys", "home", "tmp", "records"}) fs::create_directories(root() / d);
  fs::permissions(root(), fs::perms::all);
  setenv("QIV_SYSROOT", sysroot().c_str(), 1);
  setenv("HOME", (root() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root() / "home/.config").c_str(), 1);
  setenv("TMPDIR", temp().c_str(), 1);
  // Cleared so that these values from the host environment do not reach the code under test.
  for (const char* v : {"PROCESSOR_ARCHITEW6432", "ProgramFiles", "ProgramFiles(x86)", "SUDO_UID", "PKEXEC_UID"}) {
    unsetenv(v);
  }
  installers_ = std::make_unique<qiv::testing::InstallerFolder>((root() / "records").string());
  setenv("QIV_TEST_INSTALLER_DIR", installers_->dir().c_str(), 1);
  // Closes any hive still open from before, so none opened under an earlier QIV_SYSROOT is reused.
  platform::CloseAllHives();
  TrackState::Get().ResetForTesting();
  ResetAnalyticsForTesting();
  CDownloadManager::SetRetryPauseForTesting(30);
  CAddressRegistry::Get().ResetForTesting();
  CurlLimits generous;
  generous.connect_timeout_ms = 5000;
  generous.transfer_timeout_ms = 5000;
  CAddressRegistry::Get().SetProbeLimits(generous);
  // An ASSERT inside SetUp stops it at the first server that fails to start.
  ASSERT_TRUE(cdn_.Start({"127.0.0.2"}));
  ASSERT_TRUE(platform_.Start("127.0.0.1"));
}

void SetupMachine::TearDown() {
  platform_.Stop();
  // The CDN's stop result must be 0.
  EXPECT_EQ(cdn_.Stop(), 0);
  platform::CloseAllHives();
  unsetenv("QIV_TEST_INSTALLER_DIR");
  unsetenv("QIV_SYSROOT");
  // TMPDIR is pointed back at the log folder rather than unset.
  setenv("TMPDIR", LogCapture::Get().folder().c_str(), 1);
}

void SetupMachine::MakePackage(Package& p) {
  fs::create_directories(fs::path(cdn_.root()) / "pkg");
  std::string path = cdn_.root() + "/pkg/" + p.file;
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage(path, p.version, p.pad, static_cast<uint32_t>(p.file.size())));
  // The MD5 of the file just made, read back from disk; 32 characters is a full hex digest.
  p.md5 = platform::WideToUtf8String(GetFileMd5(platform::Utf8ToWideString(path)));
  ASSERT_EQ(p.md5.size(), 32u);
}

std::string SetupMachine::PackageUrl(const std::string& file) const { return cdn_.Url("127.0.0.2", "/pkg/" + file); }

bool SetupMachine::Load(QivMgr& mgr, const ProductSpec& spec) {
  std::string xml = spec.Xml();
  // A view of the spec's XML bytes, valid while xml lives, handed to the reader that start-up
  // uses.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
  return LoadLocalXmlFrom(mgr, bytes);
}

void ProgramMachine::SetUp() {
  SetupMachine::SetUp();
  fs::create_directories(root() / "run");
  fs::create_directories(root() / "bin");
  setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
}

std::string ProgramMachine::Program(const std::string& program, const ProductSpec& spec) {
  std::string copy = (root() / "bin" / fs::path(program).filename()).string();
  EXPECT_TRUE(qiv::testing::StampedCopy(program, copy, spec)) << program;
  return copy;
}

std::vector<qiv::testing::InstallerRun> ProgramMachine::Runs(const std::string& kind, const std::string& name) {
  std::vector<qiv::testing::InstallerRun> out;
  for (qiv::testing::InstallerRun& r : installers_->Runs()) {
    if (r.kind == kind && r.name == name) out.push_back(std::move(r));
  }
  return out;
}

// Returns the first record whose qiv_tracker element carries client_sign and closes its tag right
// after product_id="<product>".
std::string ProgramMachine::Record(const std::string& product) {
  for (const std::string& r : platform_.TrackRecords()) {
    if (r.find("<qiv_tracker client_sign=") != std::string::npos &&
        r.find("product_id=\"" + product + "\">") != std::string::npos) {
      return r;
    }
  }
  return std::string();
}

// Returns the text of the first element with that name; when the closing tag is missing, the rest
// of the record after the opening tag comes back.
std::string RecordField(const std::string& record, const std::string& element) {
  std::string open = "<" + element + ">";
  size_t at = record.find(open);
  if (at == std::string::npos) return std::string();
  at += open.size();
  return record.substr(at, record.find("</" + element + ">", at) - at);
}

}  // namespace qiv::test
