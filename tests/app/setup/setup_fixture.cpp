#include "tests/app/setup/setup_fixture.h"

#include <cstdlib>

#include "app/env_probes.h"
#include "app/load_local_xml.h"
#include "download/address_registry.h"
#include "download/download_manager.h"
#include "download/md5.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "tests/app/startup/log_capture.h"

namespace fs = std::filesystem;

namespace qiv::test {

Dependent Dep(int id, const std::string& name, const std::string& exe, const std::string& file,
              const std::string& force, const std::string& fork) {
  Dependent d;
  d.id = id;
  d.name = name;
  d.exe = exe;
  d.file = file;
  d.force = force;
  d.fork = fork;
  return d;
}

std::string ProductSpec::Xml() const {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product><ProductBrand>Tessarin</ProductBrand>"
                  "<ProductName>" + product_name + "</ProductName><ProductExe>Nodewise.bin</ProductExe>"
                  "<ProductArg></ProductArg><ProductID>4711</ProductID>";
  x += "<ServerHost>" + server_host + "</ServerHost><Channel>" + channel + "</Channel>";
  if (!app_id.empty()) x += "<AppID>" + app_id + "</AppID>";
  x += "<Downurl><OnlyUseLocalUrl>" + only_local + "</OnlyUseLocalUrl><Url_Down>" + main_url + "</Url_Down></Downurl>";
  if (!dotnet_minver.empty()) x += "<Dotnetminver>" + dotnet_minver + "</Dotnetminver><Dotneturl>" + dotnet_url + "</Dotneturl>";
  if (!install_arg.empty()) x += "<ProductInstallArg>" + install_arg + "</ProductInstallArg>";
  if (!startup_product.empty()) x += "<StartupProduct>" + startup_product + "</StartupProduct>";
  if (!url_jump.empty()) x += "<Url_Jump>" + url_jump + "</Url_Jump>";
  x += "<Installurl><OnlyUseLocalUrl>" + thanks_only_local + "</OnlyUseLocalUrl><Url_Install>" + thanks_url +
       "</Url_Install></Installurl><InstallTime>300</InstallTime>";
  x += extra;
  if (!dependents.empty()) {
    x += "<Dependent>";
    for (const Dependent& d : dependents) {
      x += "<item><ProductID>" + std::to_string(d.id) + "</ProductID><ProductName>" + d.name + "</ProductName>"
           "<ProductExe>" + d.exe + "</ProductExe><Url_Down>" + d.file + "</Url_Down><ForceInstall>" + d.force +
           "</ForceInstall><ForkInstall>" + d.fork + "</ForkInstall>";
      if (!d.install_arg.empty()) x += "<ProductInstallArg>" + d.install_arg + "</ProductInstallArg>";
      x += "</item>";
    }
    x += "</Dependent>";
  }
  return x + "</Product>";
}

void SetupMachine::SetUp() {
  LogCapture::Get();  // the program log, in the process's temporary folder
  for (const char* d : {"sys", "home", "tmp", "records"}) fs::create_directories(root() / d);
  fs::permissions(root(), fs::perms::all);
  setenv("QIV_SYSROOT", sysroot().c_str(), 1);
  setenv("HOME", (root() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root() / "home/.config").c_str(), 1);
  setenv("TMPDIR", temp().c_str(), 1);
  for (const char* v : {"PROCESSOR_ARCHITEW6432", "ProgramFiles", "ProgramFiles(x86)", "SUDO_UID", "PKEXEC_UID"}) {
    unsetenv(v);
  }
  installers_ = std::make_unique<qiv::testing::InstallerFolder>((root() / "records").string());
  setenv("QIV_TEST_INSTALLER_DIR", installers_->dir().c_str(), 1);
  platform::CloseAllHives();
  TrackState::Get().ResetForTesting();
  ResetAnalyticsForTesting();
  CDownloadManager::SetRetryPauseForTesting(30);
  CAddressRegistry::Get().ResetForTesting();
  CurlLimits generous;
  generous.connect_timeout_ms = 5000;
  generous.transfer_timeout_ms = 5000;
  CAddressRegistry::Get().SetProbeLimits(generous);
  ASSERT_TRUE(cdn_.Start({"127.0.0.2"}));
  ASSERT_TRUE(platform_.Start("127.0.0.1"));
}

void SetupMachine::TearDown() {
  platform_.Stop();
  EXPECT_EQ(cdn_.Stop(), 0);
  platform::CloseAllHives();
  unsetenv("QIV_TEST_INSTALLER_DIR");
  unsetenv("QIV_SYSROOT");
  setenv("TMPDIR", LogCapture::Get().folder().c_str(), 1);
}

void SetupMachine::MakePackage(Package& p) {
  fs::create_directories(fs::path(cdn_.root()) / "pkg");
  std::string path = cdn_.root() + "/pkg/" + p.file;
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage(path, p.version, p.pad, static_cast<uint32_t>(p.file.size())));
  p.md5 = platform::WideToUtf8String(GetFileMd5(platform::Utf8ToWideString(path)));
  ASSERT_EQ(p.md5.size(), 32u);
}

std::string SetupMachine::PackageUrl(const std::string& file) const { return cdn_.Url("127.0.0.2", "/pkg/" + file); }

bool SetupMachine::Load(QivMgr& mgr, const ProductSpec& spec) {
  std::string xml = spec.Xml();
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
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  std::optional<platform::ResourceBundle> bundle = platform::ReadBundleFromFile(copy);
  EXPECT_TRUE(bundle);
  if (!bundle) return copy;
  std::string xml = spec.Xml();
  bundle->Set("XML", 106, std::vector<uint8_t>(xml.begin(), xml.end()));
  EXPECT_TRUE(platform::WriteBundleToFile(copy, *bundle));
  return copy;
}

std::vector<qiv::testing::InstallerRun> ProgramMachine::Runs(const std::string& kind, const std::string& name) {
  std::vector<qiv::testing::InstallerRun> out;
  for (qiv::testing::InstallerRun& r : installers_->Runs()) {
    if (r.kind == kind && r.name == name) out.push_back(std::move(r));
  }
  return out;
}

std::string ProgramMachine::Record(const std::string& product) {
  for (const std::string& r : platform_.TrackRecords()) {
    if (r.find("<qiv_tracker client_sign=") != std::string::npos &&
        r.find("product_id=\"" + product + "\">") != std::string::npos) {
      return r;
    }
  }
  return std::string();
}

std::string RecordField(const std::string& record, const std::string& element) {
  std::string open = "<" + element + ">";
  size_t at = record.find(open);
  if (at == std::string::npos) return std::string();
  at += open.size();
  return record.substr(at, record.find("</" + element + ">", at) - at);
}

}  // namespace qiv::test
