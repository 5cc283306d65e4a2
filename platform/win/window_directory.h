// The per-user window directory: the windows of the user's other processes.
//
// Where it lives
//   <runtime folder>qiv-windows/ (mode 0700: only the same user sees it)
//     <handle as 8 hex digits>.win  one published window: UTF-8 lines
//                                   "pid=<n>", "class=<name>", "title=<text>";
//                                   written to a temporary name and renamed,
//                                   so a reader sees an old or a new entry,
//                                   never half of one
//     <pid>.sock                    the process's Unix stream socket taking
//                                   requests for its windows
//   A handle carries its process id (HandleProcessId), so the socket of any
//   handle is known. An entry whose process is gone, or whose socket does
//   not answer, is stale: lookups skip it and remove it.
//
// Requests (one per connection; 48-byte header, payload, 16-byte reply)
//   post       PostMessage in the owning process (numbers only: no pointer
//              crosses a process)
//   copydata   WM_COPYDATA sent to the window on its own thread with a
//              COPYDATASTRUCT over the payload (at most 1 MiB); the reply
//              carries the window procedure's answer
//   forward    restore the window when minimised, else show it; then
//              activate it (its own thread does this)
//   The owning process answers from a listener thread started by the first
//   PublishWindow; it serves only peers of the same user (SO_PEERCRED) and
//   hands the work to the window's thread with RunOnWindowThread. Senders
//   wait at most their time limit.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/message_queue.h"

namespace platform {

// The directory folder (created on first use), ending with "/".
std::string WindowDirectoryFolder();

// Adds or updates this process's entry for `hwnd`. CreateWindowEx and
// SetWindowText call this for top-level windows with a class name.
bool PublishWindow(HWND hwnd, std::wstring_view class_name, std::wstring_view title);
void UnpublishWindow(HWND hwnd);

// The first live window with this class name and title (each compared
// without regard to ASCII case; an empty one matches any). This process's
// windows come first. 0 when there is none.
HWND FindWindow(std::wstring_view class_name, std::wstring_view title);

// A live window: one of this process, or a published window of another
// process that still runs.
bool IsWindow(HWND hwnd);

// The class name of a live published window (of this process or another);
// empty when it is not published or gone.
std::wstring PublishedClassName(HWND hwnd);

// PostMessage that also reaches other processes' published windows.
bool PostWindowMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, uint32_t timeout_ms = 5000);

// WM_COPYDATA to `to` (of any process) from `from`; *result gets the
// window's answer. False when the window is gone, does not answer within
// timeout_ms, or the payload is over 1 MiB.
bool SendCopyData(HWND to, HWND from, uintptr_t data, const void* bytes, uint32_t size, uint32_t timeout_ms,
                  LRESULT* result);

// Restores (when minimised) or shows the window and activates it, in its
// own process.
bool BringWindowForward(HWND hwnd, uint32_t timeout_ms = 5000);

}  // namespace platform
