// Test-side use of qiv-test-installer (see installer_main.cpp): packages made
// from it, their settings, and the runs they recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiv::testing {

// The built qiv-test-installer.
std::string TestInstallerPath();

// Writes a package at `path`: a copy of the test installer with `version`
// ("1.2.3.4"; empty: none) as its version resource, followed by `pad_bytes`
// bytes drawn from `seed`, so that every package is a file of its own.
bool MakeInstallerPackage(const std::string& path, const std::string& version, int64_t pad_bytes = 0,
                          uint32_t seed = 1);

struct InstallerRun {
  std::string kind;  // "install", "hostinfo" or "started"
  std::string name;  // the file name the copy ran under
  int run = 0;       // 0 for the first run of that name
  int pid = 0;
  int uid = -1;
  std::vector<std::string> fields;  // arguments (after the working folder for "started")

  // The value of the first argument beginning with `prefix`; "" when none.
  std::string Value(const std::string& prefix) const;
  bool Has(const std::string& argument) const;
};

// The settings and records folder the installers are pointed at.
class InstallerFolder {
 public:
  explicit InstallerFolder(std::string dir);
  const std::string& dir() const { return dir_; }
  // "QIV_TEST_INSTALLER_DIR=<dir>", for the environment of the program under test.
  std::string EnvEntry() const;
  // The settings of the copies named `file_name` ("exit=1,0\nexe=app.bin\n").
  bool Configure(const std::string& file_name, const std::string& settings) const;
  // Every recorded line, in order.
  std::vector<InstallerRun> Runs() const;
  // The "install" runs, in order (of one name when given).
  std::vector<InstallerRun> Installs(const std::string& name = "") const;

 private:
  std::string dir_;
};

}  // namespace qiv::testing
