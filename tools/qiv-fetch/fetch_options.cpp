/*
 * Reads qiv-fetch's argument list into a ParsedArgs without side effects, and builds the usage,
 * help and version texts. A single table, kOptions, drives both FindOption, which the parser uses
 * to recognise names and aliases, and HelpText, which prints one line per row in table order, so a
 * new row reaches both. ParseFetchArgs stops at the first problem and returns it through Error.
 * --help and --version end parsing at once.
 */
#include "tools/qiv-fetch/fetch_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/qiv-fetch/fetch_text.h"

#ifndef QIV_FETCH_VERSION
// Used when the build defines no version, so --version then prints "qiv-fetch 0".
#define QIV_FETCH_VERSION "0"
#endif

namespace qiv_fetch {

namespace {

enum class Key { kDir, kName, kMd5, kFileVersion, kForce, kConnections, kTaskId, kSync, kRetryPause, kHelp, kVersion };

// A null `value` is what makes an option a flag: the parser then refuses "=VALUE", and the help
// line shows no placeholder.
struct Option {
  Key key;
  const char* name;   // "--dir"
  const char* alias;  // "-h", or null
  const char* value;  // "DIR", or null for a flag
  const char* help;
};

// The one table behind both the parser and the help text.
const Option kOptions[] = {
    {Key::kDir, "--dir", nullptr, "DIR", "save into DIR, made when missing (default: here)"},
    {Key::kName, "--name", nullptr, "NAME", "save as NAME (default: the file name in the URL)"},
    {Key::kMd5, "--md5", nullptr, "LIST", "keep the file only if its MD5 is in LIST (a,b,...)"},
    {Key::kFileVersion, "--file-version", nullptr, "V", "a file already there at version V or later is kept"},
    {Key::kForce, "--force", nullptr, nullptr, "delete the file and its partial file first"},
    {Key::kConnections, "--connections", nullptr, "N", "connections at once, 1 to 63 (default 6)"},
    {Key::kTaskId, "--task-id", nullptr, "N", "the task's number, 1 or more (default 1)"},
    {Key::kSync, "--sync", nullptr, nullptr, "flush to disk before each resume record (slower)"},
    {Key::kRetryPause, "--retry-pause", nullptr, "MS", "pause between attempts, milliseconds (default 3300)"},
    {Key::kHelp, "--help", "-h", nullptr, "show this help and exit"},
    {Key::kVersion, "--version", nullptr, nullptr, "show the program's version and exit"},
};

const Option* FindOption(const std::string& name) {
  for (const Option& o : kOptions) {
    if (name == o.name || (o.alias && name == o.alias)) return &o;
  }
  return nullptr;
}

// A whole decimal number in [low, high], or false.
bool ReadNumber(const std::string& text, long low, long high, int* out) {
  // strtol would skip a leading blank and accept a '+', so both are refused here; "-5" still
  // parses but lies below every low bound the callers pass.
  if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // Example: "63" ends at the terminator and passes; "6x" stops at 'x' and is refused; a value too
  // large for long sets ERANGE. The range test comes before the cast, and no caller's high exceeds
  // an int.
  long n = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || n < low || n > high) return false;
  *out = static_cast<int>(n);
  return true;
}

// Every usage error goes through here, so the command stays kUsageError and options gathered so
// far are dropped.
ParsedArgs Error(std::string message) {
  ParsedArgs r;
  r.command = FetchCommand::kUsageError;
  r.error = std::move(message);
  return r;
}

}  // namespace

ParsedArgs ParseFetchArgs(const std::vector<std::string>& args) {
  ParsedArgs r;
  FetchOptions& o = r.options;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Anything not shaped like an option is the URL: an empty argument, a lone "-", a word without
    // a leading dash, or anything after "--". The duplicate test runs first, so a second, empty
    // argument is reported as a second URL.
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!o.url.empty()) return Error("only one URL can be given; '" + o.url + "' came before '" + arg + "'");
      if (arg.empty()) return Error("the URL is empty");
      o.url = arg;
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // Only long forms split at '=': "--md5=a,b" gives name "--md5" and value "a,b", while "-h=x"
    // stays whole and is unknown.
    size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    std::string name = arg.substr(0, equals);
    const Option* opt = FindOption(name);
    if (!opt) return Error("unknown option '" + name + "'");
    std::string value;
    if (opt->value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken even when it starts with a dash, so "--dir --force" saves
        // into a folder named "--force".
        value = args[++i];
      } else {
        return Error("option '" + name + "' needs a value (" + opt->name + " " + opt->value + ")");
      }
    } else if (equals != std::string::npos) {
      return Error("option '" + name + "' takes no value");
    }
    switch (opt->key) {
      // Help returns at once and ignores later arguments, though an error in an earlier argument
      // has already returned.
      case Key::kHelp:
        r.command = FetchCommand::kHelp;
        return r;
      case Key::kVersion:
        // Alone only: "URL --version 1.2" would otherwise print a version
        // where a download with an expected file version was meant.
        if (args.size() > 1) {
          return Error("option '--version' shows the program's version and takes nothing else "
                       "(the expected file version is --file-version V)");
        }
        r.command = FetchCommand::kVersion;
        return r;
      case Key::kDir:
        if (value.empty()) return Error("option '--dir' needs a folder, not an empty text");
        o.dir = value;
        break;
      case Key::kName:
        if (value.empty()) return Error("option '--name' needs a file name, not an empty text");
        o.name = value;
        break;
      case Key::kMd5:
        // Unlike --dir and --name, an empty value is accepted here; it leaves the field as empty
        // as its default.
        o.md5 = value;
        break;
      case Key::kFileVersion:
        o.file_version = value;
        break;
      case Key::kForce:
        o.force = true;
        break;
      case Key::kSync:
        o.sync = true;
        break;
      case Key::kConnections:
        if (!ReadNumber(value, 1, 63, &o.connections)) {
          return Error("option '--connections' takes a whole number from 1 to 63, not '" + value + "'");
        }
        break;
      case Key::kTaskId:
        if (!ReadNumber(value, 1, 0x7FFFFFFF, &o.task_id)) {
          return Error("option '--task-id' takes a whole number from 1 to 2147483647, not '" + value + "'");
        }
        break;
      case Key::kRetryPause:
        // Only a given value replaces the -1 default, which leaves the pause to the engine.
        if (!ReadNumber(value, 0, 600000, &o.retry_pause_ms)) {
          return Error("option '--retry-pause' takes milliseconds from 0 to 600000, not '" + value + "'");
        }
        break;
    }
  }
  if (o.url.empty()) return Error("no URL given");
  r.command = FetchCommand::kFetch;
  return r;
}

std::string UsageText() { return "usage: qiv-fetch URL [options]   (qiv-fetch --help lists them)\n"; }

std::string HelpText() {
  std::string text =
      "usage: qiv-fetch URL [options]\n"
      "\n"
      "Downloads one file over HTTP in parallel byte ranges, resuming where an\n"
      "earlier run stopped.\n"
      "\n"
      "Options:\n";
  for (const Option& o : kOptions) {
    // An alias takes four columns ("-h, "), so names without one are indented by four blanks to
    // line up.
    std::string left = o.alias ? std::string(o.alias) + ", " + o.name : std::string("    ") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    char line[160];
    // %-22s pads the left column so every help text starts in one column; snprintf cuts an
    // over-long line to the buffer.
    std::snprintf(line, sizeof line, "  %-22s %s\n", left.c_str(), o.help);
    text += line;
  }
  text +=
      "\n"
      "Ctrl-C stops the download; what has arrived stays in the partial file\n"
      "\"<file>.~P2S\" beside the target, with the resume record at its end, and\n"
      "the same command continues from there (a second Ctrl-C quits at once).\n"
      "\n"
      "Exit codes:\n";
  auto code_line = [&](int code, const std::string& meaning) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-4d %s\n", code, meaning.c_str());
    text += line;
  };
  // Code 2 is slotted right after 0 so the list stays ascending, and 255 follows last; neither
  // comes from ResultCodes.
  for (int code : ResultCodes()) {
    code_line(code, ResultMeaning(code));
    if (code == 0) code_line(2, "the command line is wrong");
  }
  code_line(kExitNotStarted, "the download could not start (for instance a URL without a path)");
  return text;
}

std::string VersionText() { return std::string("qiv-fetch ") + QIV_FETCH_VERSION + "\n"; }

}  // namespace qiv_fetch
