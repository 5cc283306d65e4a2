/*
 * Builds the installers' command lines into the task entries. BuildInstallParaFor first finds the
 * folder of the dependent that is started after installation. It then fills each entry by kind
 * from the small switch builders. For the companion product in the fork instance it also writes
 * the host information file from HostInfoText and names that file on the command line.
 */
#include "app/install_para.h"

#include <fcntl.h>
#include <unistd.h>

#include <cwchar>

#include "app/env_probes.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "support/simple_log.h"

namespace {

std::wstring Quoted(const std::wstring& value) { return L"\"" + value + L"\""; }

std::wstring Hex(uint32_t value) {
  wchar_t buf[16];
  // Upper-case hex without leading zeros or prefix, e.g. 0x1A2B gives "1A2B" and 0 gives "0".
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%X", value);
  return buf;
}

// Silent switches, language and the installer's log.
std::wstring Common(const InstallParaInput& in, const std::wstring& name) {
  // temp_folder is joined as is, so it must end with "/"; a task named "Tool" logs to
  // "<temp>QIV-Tool.log".
  return L"/VERYSILENT /NOPAGE /LANG=" + in.lang_code + L" /LOG=" + Quoted(in.temp_folder + L"QIV-" + name + L".log");
}

std::wstring FolderSwitches(const std::wstring& folder) {
  // Both switches carry the same folder, each after a leading blank; an empty folder still yields
  // both switches with empty quotes.
  return L" /installpath: " + Quoted(folder) + L" /DIR=" + Quoted(folder);
}

std::wstring TokenSwitch(const DownloadTaskEntry& t, const char* log_line) {
  // Without switches there is no log line, no token and nothing appended; otherwise the switches
  // go in unquoted, and each entry that has them overwrites "token".
  if (t.install_args.empty()) return std::wstring();
  QLOG(log_line);
  TrackSetString(L"token", t.install_args);
  return L" /TOKEN_PRODUCTINSTALL_ARG=" + t.install_args;
}

}  // namespace

bool IsUsableInstallFolder(const std::wstring& folder) {
  // A folder passes when its first character is "/" and it holds no double quote anywhere; nothing
  // else is checked.
  return !folder.empty() && folder.front() == L'/' && folder.find(L'"') == std::wstring::npos;
}

void BuildInstallParaFor(std::vector<DownloadTaskEntry>& tasks, const InstallParaInput& in) {
  const std::wstring main_folder = in.install_path + in.brand + L"/" + in.product_name + L"/";
  std::wstring start_folder;
  for (const DownloadTaskEntry& t : tasks) {
    // Every matching dependent overwrites start_folder, so the last one in the list wins; with
    // none it stays empty.
    if (t.kind == TaskKind::kDependent && t.start_after_install) {
      start_folder = in.install_path + in.brand + L"/" + t.name + L"/";
    }
  }
  for (DownloadTaskEntry& t : tasks) {
    switch (t.kind) {
      case TaskKind::kDotNet:
        QLOG("[INFO] %d - BuildInstallPara, common.");
        t.install_cmdline = L"/VERYSILENT /NOPAGE ";
        // The .NET entry gets no folder, and its exe_path is left as it was.
        t.install_folder.clear();
        break;
      case TaskKind::kProduct: {
        QLOG("[INFO] %d - BuildInstallPara, product startup=[%d].", t.start_after_install ? 1 : 0);
        // A product that is not itself started shares the started dependent's folder; with no such
        // dependent the folder and exe_path are empty and the folder switches quote an empty
        // string.
        t.install_folder = t.start_after_install ? main_folder : start_folder;
        t.exe_path = t.install_folder.empty() ? std::wstring() : t.install_folder + t.exe;
        std::wstring cmd = Common(in, t.name) + FolderSwitches(t.install_folder) + L" /QIVWIN=" + Hex(in.main_hwnd);
        cmd += TokenSwitch(t, "[INFO] %d - BuildInstallPara product arg.");
        if (t.task_id == kCompanionProductId) cmd += L" /NOTRUN";
        t.install_cmdline = std::move(cmd);
        break;
      }
      case TaskKind::kDependent: {
        QLOG("[INFO] %d - BuildInstallPara dependent startup=[%d].", t.start_after_install ? 1 : 0);
        std::wstring cmd = Common(in, t.name) + L" /QIVWIN=" + Hex(in.main_hwnd);
        // Dependents not started after installation get no folder switches, and their
        // install_folder and exe_path are kept from before.
        if (t.start_after_install) {
          t.install_folder = start_folder;
          t.exe_path = start_folder + t.exe;
          cmd += FolderSwitches(start_folder);
        }
        cmd += TokenSwitch(t, "[INFO] %d - BuildInstallPara dependent arg.");
        if (in.fork && t.task_id == kCompanionProductId) {
          cmd += L" /NOTRUN";
          // Each build writes a fresh host information file, and its path comes back even when the
          // write failed.
          std::wstring path = WriteHostInfoFile(
              in.temp_folder, HostInfoText(in.product_id, in.host_version, in.qiv_version, in.select_lang));
          cmd += L" /HOSTINFOPATH=" + Quoted(path);
        }
        t.install_cmdline = std::move(cmd);
        break;
      }
    }
  }
}

std::wstring HostInfoText(const std::wstring& product_id, const std::wstring& host_version,
                          const std::wstring& qiv_version, const std::wstring& select_lang) {
  auto member = [](const wchar_t* name, const std::wstring& value) {
    // The key "prodcutver" is emitted exactly as spelled here.
    return L"\"" + std::wstring(name) + L"\":\"" + value + L"\"";
  };
  return L"{" + member(L"product_id", product_id) + L"," + member(L"prodcutver", host_version) + L"," +
         member(L"qivversion", qiv_version) + L"," + member(L"selectlang", select_lang) + L"}";
}

std::wstring WriteHostInfoFile(const std::wstring& temp_folder, const std::wstring& text) {
  std::wstring folder = temp_folder;
  // An empty folder stays empty, so the file name then stands alone.
  if (!folder.empty() && folder.back() != L'/') folder.push_back(L'/');
  // The stamp has one-second resolution, so two writes in the same second share a path, and the
  // later one, opened with O_TRUNC, replaces the earlier.
  const std::wstring path = folder + L"qiv_fork_vtr_" + LocalTimeStamp() + L".txt";
  QLOG("[INFO] %d - host info path=[%s]", platform::WideToAnsi(path).c_str());
  QLOG("[INFO] %d - host info=[%s]", platform::WideToAnsi(text).c_str());
  // UTF-16 little-endian code units, characters beyond the basic plane as
  // surrogate pairs, no byte-order mark.
  std::string bytes;
  auto unit = [&](uint32_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (wchar_t c : text) {
    uint32_t cp = static_cast<uint32_t>(c);
    // wchar_t holds a whole code point here: U+1F600 minus 0x10000 is 0xF600, giving the pair
    // D83D, DE00, each written low byte first.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  int fd = platform::OpenOwnFile(platform::WideToUtf8String(path), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed open leaves no file, but the path is still returned.
  if (fd >= 0) {
    platform::WriteFully(fd, bytes.data(), bytes.size());
    ::close(fd);
  }
  return path;
}
