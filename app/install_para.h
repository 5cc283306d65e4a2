// The installers' command lines: silent switches, the installer language, a
// log in the temporary folder, the target folder for the package whose
// program is started afterwards, the main window, the product's own extra
// switches and, for the companion product in the fork instance, the host
// information file.
//
// Main product (kind 2), in this order:
//   /VERYSILENT /NOPAGE /LANG=<code> /LOG="<temp>QIV-<name>.log"
//   /installpath: "<folder>" /DIR="<folder>" /QIVWIN=<window, upper-case hex>
//   [ /TOKEN_PRODUCTINSTALL_ARG=<switches>] [ /NOTRUN (companion product)]
// Dependent (kind 1):
//   /VERYSILENT /NOPAGE /LANG=<code> /LOG="<temp>QIV-<name>.log" /QIVWIN=<hex>
//   [ /installpath: "<S>" /DIR="<S>" (started after installation)]
//   [ /TOKEN_PRODUCTINSTALL_ARG=<switches>]
//   [ /NOTRUN /HOSTINFOPATH="<file>" (companion product, fork instance)]
// .NET (kind 0): "/VERYSILENT /NOPAGE " exactly.
// The main folder is InstallPath + brand + "/" + product name + "/"; a
// dependent started after installation has InstallPath + brand + "/" + its
// name + "/" (S; the last such dependent wins), which is also the main
// product's folder when the main product is not the one started. Quoting is
// a plain double quote on each side, nothing inside escaped; the extra
// switches go in unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/task_list.h"

struct InstallParaInput {
  std::wstring lang_code;      // the installer language, e.g. "ENG"
  std::wstring install_path;   // RunConfig InstallPath, ending with "/"
  std::wstring brand;          // ProductBrand
  std::wstring product_name;   // ProductName
  std::wstring temp_folder;    // ends with "/"
  uint32_t main_hwnd = 0;
  bool fork = false;
  // For the host information file.
  std::wstring product_id;
  std::wstring host_version;
  std::wstring qiv_version;    // the program's "%d.%d.%d.%d"
  std::wstring select_lang;
};

// Whether the installers can take `folder` (trimmed, as typed or given on
// the command line) as the install folder: it must be absolute (a relative
// folder would land wherever an installer happens to run) and hold no double
// quote (the folder goes into /DIR="..." with nothing escaped, so a quote
// would end the switch early and the rest would become switches of their
// own). Blanks and any other characters are fine inside the quotes. An empty
// folder is not usable (the callers use the default folder instead).
bool IsUsableInstallFolder(const std::wstring& folder);

// Fills install folder, executable path and command line of every entry,
// logging each as the program does and setting "token" for extra switches.
void BuildInstallParaFor(std::vector<DownloadTaskEntry>& tasks, const InstallParaInput& in);

// {"product_id":"..","prodcutver":"..","qivversion":"..","selectlang":".."},
// the values inserted as they are.
std::wstring HostInfoText(const std::wstring& product_id, const std::wstring& host_version,
                          const std::wstring& qiv_version, const std::wstring& select_lang);

// Writes the host information file "<temp>qiv_fork_vtr_<%Y%m%d%H%M%S>.txt"
// as UTF-16LE without byte-order mark and returns its path, also when it
// could not be written. Logs "[INFO] %d - host info path=[%s]" and
// "[INFO] %d - host info=[%s]".
std::wstring WriteHostInfoFile(const std::wstring& temp_folder, const std::wstring& text);
