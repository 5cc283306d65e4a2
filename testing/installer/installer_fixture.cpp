#include "testing/installer/installer_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/resources/resources.h"
#include "tests/common/test_files.h"

namespace qiv::testing {

namespace {

// Undoes the escaping of a log field: backslash-t and backslash-n become tab and newline, and any
// other escaped character stands for itself, so a doubled backslash gives one. A trailing lone
// backslash is kept.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      char c = field[++i];
      out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c);
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

std::string TestInstallerPath() { return QIV_TEST_INSTALLER_PATH; }

bool MakeInstallerPackage(const std::string& path, const std::string& version, int64_t pad_bytes, uint32_t seed) {
  {
    std::ifstream in(TestInstallerPath(), std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    // Fails when the test installer cannot be read or the copy cannot be written.
    if (!in || !out) return false;
  }
  if (!version.empty()) {
    std::optional<platform::ResourceBundle> bundle = platform::ReadBundleFromFile(path);
    if (!bundle) return false;
    std::string text = "FileVersion=" + version + "\n";
    bundle->Set("VERSION", 1, std::vector<uint8_t>(text.begin(), text.end()));
    if (!platform::WriteBundleToFile(path, *bundle)) return false;
  }
  if (pad_bytes > 0) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::vector<char> block(1 << 20);
    // The padding is a xor-shift sequence from the seed, so the same seed and length give the same
    // bytes and digest. The + 1 keeps seed 0 from starting at 0, where every byte would stay 0.
    uint32_t x = seed * 2654435761u + 1;
    for (int64_t left = pad_bytes; left > 0;) {
      // Written in blocks of at most 1 MiB: 2.5 MiB of padding is two full blocks and a half
      // block.
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= static_cast<int64_t>(n);
    }
    if (!out) return false;
  }
  return ::chmod(path.c_str(), 0755) == 0;
}

std::string InstallerRun::Value(const std::string& prefix) const {
  for (const std::string& f : fields) {
    // The first field starting with `prefix` gives the rest; prefix "dir=" on "dir=/opt/x" gives
    // "/opt/x". A missing field and an empty value both give empty text.
    if (f.compare(0, prefix.size(), prefix) == 0) return f.substr(prefix.size());
  }
  return std::string();
}

bool InstallerRun::Has(const std::string& argument) const {
  for (const std::string& f : fields) {
    if (f == argument) return true;
  }
  return false;
}

InstallerFolder::InstallerFolder(std::string dir) : dir_(std::move(dir)) {
  // The trailing slash lets file names be appended directly.
  if (!dir_.empty() && dir_.back() != '/') dir_.push_back('/');
}

std::string InstallerFolder::EnvEntry() const { return "QIV_TEST_INSTALLER_DIR=" + dir_; }

bool InstallerFolder::Configure(const std::string& file_name, const std::string& settings) const {
  std::ofstream out(dir_ + file_name + ".conf", std::ios::binary | std::ios::trunc);
  out << settings;
  return static_cast<bool>(out);
}

std::vector<InstallerRun> InstallerFolder::Runs() const {
  std::vector<InstallerRun> runs;
  std::istringstream in(qiv::test::ReadAll(dir_ + "runs.log"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '\t')) parts.push_back(Unescape(f));
    // getline drops an empty last field, so a line ending in a tab gets it back.
    if (line.back() == '\t') parts.push_back(std::string());
    // The fields are kind, name, run, pid and uid, then the run's own fields; shorter lines are
    // skipped.
    if (parts.size() < 5) continue;
    InstallerRun r;
    r.kind = parts[0];
    r.name = parts[1];
    r.run = std::atoi(parts[2].c_str());
    r.pid = std::atoi(parts[3].c_str());
    r.uid = std::atoi(parts[4].c_str());
    r.fields.assign(parts.begin() + 5, parts.end());
    runs.push_back(std::move(r));
  }
  return runs;
}

std::vector<InstallerRun> InstallerFolder::Installs(const std::string& name) const {
  std::vector<InstallerRun> out;
  for (InstallerRun& r : Runs()) {
    // An empty name takes every install run.
    if (r.kind == "install" && (name.empty() || r.name == name)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qiv::testing
