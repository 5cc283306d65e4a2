// qiv-fetch's command line: what it asks for, read without side effects,
// and the help text made from the same option table.
#pragma once

#include <string>
#include <vector>

namespace qiv_fetch {

// Exit status of a command line that cannot be run.
constexpr int kExitUsage = 2;
// Exit status when the download could not even start (AddTask refused it).
constexpr int kExitNotStarted = 255;

struct FetchOptions {
  std::string url;
  std::string dir;           // empty: the current folder
  std::string name;          // empty: the remote name
  std::string md5;           // comma-separated accepted digests; empty: none
  std::string file_version;  // an existing target of at least this version counts as present
  bool force = false;
  bool sync = false;
  int task_id = 1;
  int connections = 6;
  int retry_pause_ms = -1;  // -1: the engine's own pause
};

enum class FetchCommand { kFetch, kHelp, kVersion, kUsageError };

struct ParsedArgs {
  FetchCommand command = FetchCommand::kUsageError;
  FetchOptions options;
  std::string error;  // kUsageError: what is wrong, one line without the program name
};

// `args` without the program name. Options may come before or after the
// URL, as "--opt VALUE" or "--opt=VALUE"; "--" ends the options.
ParsedArgs ParseFetchArgs(const std::vector<std::string>& args);

// The one-line synopsis ("usage: qiv-fetch URL [options]").
std::string UsageText();
// --help: synopsis, what the program does, one line per option, Ctrl-C,
// the resume data and the exit codes.
std::string HelpText();
// --version: "qiv-fetch <version>".
std::string VersionText();

}  // namespace qiv_fetch
