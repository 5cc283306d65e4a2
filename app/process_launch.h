// What the setup starts and opens: each downloaded installer, elevated and
// waited for (RunExe); the installed product and the companion product for
// the desktop user; the jump and thank-you pages after a successful
// installation and the browser download page after the last failed retry,
// through the desktop's default handler (platform/process).
//
// Starting "for the desktop user": when the program runs as root on behalf
// of a user (sudo, pkexec), the product runs as that user again, never as
// root; the Windows program reached the same through "explorer.exe".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/qiv_mgr.h"

// Runs the installer `path` with `params` (split with the Windows rules)
// elevated: directly when the program is root, else through pkexec. Waits
// for its end without a time limit and returns its exit code (128 + signal
// after a signal); -1 when the file cannot be opened as a regular file or
// the program cannot be started. The file is opened first and kept open
// until the installer has ended; a downloaded installer (saved without
// execute permission) is made executable (0755) first.
// Logs "[INFO] %d - RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].",
// "[ERROR] %d - RunExe failed!" for a missing file, and "[INFO] %d - RunExe ret=[%d].".
int RunExe(const std::wstring& path, const std::wstring& params);

// The same, ended early when `stop` is set or after `limit_ms` (0: no
// limit): the installer is then killed and the answer is {-1, stopped}.
//
// What runs is the file as it was opened (no symbolic link followed), run
// through that open file (/proc/<pid>/fd/<n>), so renaming another file into
// its place afterwards changes nothing. The bytes of that open file are
// checked before they run (one pass for both digests): against the MD5 list
// when it names a digest first (a list of only older digests, starting with
// ",", was checked by version or size), and against the SHA-256 when one is
// given. No match gives -1 with "[ERROR] %d - RunExe, file md5 [%s] not
// accepted!" (or "file sha256") and nothing runs.
InstallerRun RunInstaller(const std::wstring& path, const std::wstring& params, const platform::Event& stop,
                          uint32_t limit_ms, const AcceptedDigests& digests = AcceptedDigests());

// True for "http://" followed by something, or "https://" followed by
// something (blanks around it ignored for the length; case-sensitive).
bool IsWebAddress(const std::wstring& text);

// The tracking query appended to every page opened after installation:
// "client_sign=<identity>&m_nProductID=<product>&installtime=<now>".
std::wstring TrackingQuery(const std::wstring& client_sign, const std::wstring& product_id, int64_t now);

// Starts the program of the entry named by StartupProduct for the desktop
// user, in its install folder, with its start arguments; the shell-style
// result (above 32: started), nullopt when no entry has that number. Sets
// "prodstarttime" and "prodstartcode".
std::optional<int> StartProduct(QivMgr& mgr);

// Opens the jump pages (the effective Url_Jump, ";"-separated) and then the
// thank-you page, each with the tracking query; true when the thank-you
// page was opened. Sets "installpageopentime" and "installpageopencode".
bool OpenJumpPages(QivMgr& mgr);

// Opens the download address of the StartupProduct entry (with "cbs_down"
// replaced by "retry") in the browser; true when it was opened, or there
// was no such entry. An address that is not a web address is not handed to
// the desktop (it could name a local file): logged, false. Sets
// "browserdown" to "1" when the page was opened.
bool OpenWebDownload(QivMgr& mgr);

// Starts the installed companion product (its path from the registry) for
// the desktop user with "-startmodel:floatmode"; the shell-style result.
// Sets "prodstarttime" and "prodstartcode".
int StartCompanion();
