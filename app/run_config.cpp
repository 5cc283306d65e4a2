#include "app/run_config.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/qiv_mgr.h"
#include "support/simple_log.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "support/markup_doc.h"

namespace {

struct Field {
  const wchar_t* name;
  std::wstring RunConfig::*member;
};

constexpr Field kFields[] = {
    {L"Status", &RunConfig::Status},
    {L"JoinExp", &RunConfig::JoinExp},
    {L"SelectLang", &RunConfig::SelectLang},
    {L"InstallPath", &RunConfig::InstallPath},
    {L"AgreeExtInstall", &RunConfig::AgreeExtInstall},
};

}  // namespace

void ReadRunConfig(QivMgr& mgr) {
  if (mgr.run_config_path.empty()) return;
  QLOG("[INFO] %d - ReadRunConfig");
  std::string path = platform::WideToUtf8String(mgr.run_config_path);
  std::string bytes;
  if (!platform::ReadOwnFile(path, kMaxRunConfigBytes, &bytes)) {
    // Missing: the usual first run. Anything else in its place counts as
    // missing too, and is said.
    int err = errno;
    if (err != ENOENT) {
      QLOG("[WARN] %d - run config [%s] not read, err=[%d].", platform::WideToAnsi(mgr.run_config_path).c_str(), err);
    }
    return;
  }
  support::MarkupDoc doc;
  // A truncated or malformed file is not half-trusted: the defaults stay.
  if (!doc.ParseText(platform::Utf8ToWideString(bytes))) return;
  if (!doc.NextElement(L"config")) return;
  for (const auto& f : kFields) {
    std::wstring value;
    if (doc.ChildText(f.name, value)) mgr.run_config.*(f.member) = value;
  }
}

bool WriteRunConfig(QivMgr& mgr) {
  if (mgr.fork || mgr.run_config_path.empty()) return false;
  QLOG("[INFO] %d - WriteRunConfig");
  support::MarkupDoc doc;
  doc.ParseText(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  doc.AppendElement(L"config");
  doc.Descend();
  for (const auto& f : kFields) doc.AppendElement(f.name, mgr.run_config.*(f.member));
  doc.Ascend();
  const std::string bytes = platform::WideToUtf8String(doc.Text());
  std::string path = platform::WideToUtf8String(mgr.run_config_path);
  std::string temp = path + ".tmp";
  // The temporary file is always a new file of ours: whatever stands under
  // its name (a stale file, a planted link) goes first, and the exclusive
  // create refuses anything that appears there meanwhile.
  ::unlink(temp.c_str());
  int fd = platform::OpenOwnFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  bool written = platform::WriteFully(fd, bytes.data(), bytes.size());
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
