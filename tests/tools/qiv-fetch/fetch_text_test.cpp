// qiv-fetch's texts as pure functions: the progress line at every width,
// the plain line that scripts read, the summary, the failure message of
// every code, the help text and the parser.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tools/qiv-fetch/fetch_options.h"
#include "tools/qiv-fetch/fetch_text.h"

using namespace qiv_fetch;

namespace {

// Fills only the transfer fields; the subject and attempt counters keep their defaults.
ProgressView Transfer(int64_t done, int64_t total, double rate, int connections) {
  ProgressView v;
  v.phase = FetchPhase::kTransferring;
  v.done = done;
  v.total = total;
  v.rate = rate;
  v.connections = connections;
  return v;
}

// Plain substring test; every check on a rendered line below is built on it.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The parts of a transfer line that are shown.
std::set<std::string> PartsOf(const std::string& line) {
  // Each part is recognised by a marker text only it carries: " / " sits between the two sizes,
  // and "/s" ends the speed. The set therefore tells which parts a line shows, not their order or
  // values.
  std::set<std::string> parts;
  if (Has(line, "%")) parts.insert("percent");
  if (Has(line, "[")) parts.insert("bar");
  if (Has(line, " / ")) parts.insert("sizes");
  if (Has(line, "/s")) parts.insert("speed");
  if (Has(line, " left")) parts.insert("eta");
  if (Has(line, " conn")) parts.insert("conn");
  return parts;
}

// 13526000 of 30000000 bytes is 45.09 %, shown as 45.0%. 13526000 / 1048576 is 12.9 MiB and
// 5976883 B/s is 5.7 MiB/s. The 16474000 bytes left take about 2.76 s, shown as 0:03. At 132
// columns the bar has 40 cells, 18 of them filled (45 % of 40); at 80 columns it has 16 cells with
// 7 filled.
TEST(FetchText, TransferLineAtSeveralWidths) {
  ProgressView v = Transfer(13526000, 30000000, 5976883, 6);
  struct {
    int columns;
    const char* line;
  } cases[] = {
      {132, " 45.0%  [##################......................]  12.9 MiB / 28.6 MiB   5.7 MiB/s   0:03 left  6 conn"},
      {80, " 45.0%  [#######.........]  12.9 MiB / 28.6 MiB   5.7 MiB/s   0:03 left  6 conn"},
      {60, " 45.0%  12.9 MiB / 28.6 MiB   5.7 MiB/s   0:03 left  6 conn"},
      {40, " 45.0%  12.9 MiB / 28.6 MiB   5.7 MiB/s"},
      {30, " 45.0%  12.9 MiB / 28.6 MiB"},
      {20, " 45.0%"},
      {1, ""},
  };
  // Streaming the width names the failing case in the failure message.
  for (const auto& c : cases) EXPECT_EQ(c.line, TerminalLine(v, c.columns)) << c.columns;
}

// At every width from 200 down to 1 the line stays inside the terminal and
// loses parts in one order, never taking one back: the bar first, then the
// connections, the time left, the speed, the sizes; the percentage last.
TEST(FetchText, NarrowerTerminalsDropTheLeastUsefulPartsFirst) {
  // Least useful first; the loop below checks that each part vanishes at a width no larger than
  // the part before it.
  const std::vector<std::string> drop_order = {"bar", "conn", "eta", "speed", "sizes", "percent"};
  // Ordinary numbers, the smallest nonzero transfer, a near-terabyte transfer with 63 connections,
  // and a transfer of unknown size.
  const ProgressView views[] = {
      Transfer(13526000, 30000000, 5976883, 6),
      Transfer(0, 1, 1, 1),
      Transfer(999999999999, 1000000000000, 1e12, 63),
      Transfer(5 << 20, -1, 200000, 1),  // no size: no percent, bar or time left
  };
  for (const ProgressView& v : views) {
    // Width 201 is the reference for what the widest line shows, so a part shown at 201 may only
    // disappear going down.
    std::set<std::string> wider = PartsOf(TerminalLine(v, 201));
    std::map<std::string, int> gone_below;
    for (int columns = 200; columns >= 1; --columns) {
      std::string line = TerminalLine(v, columns);
      // A line may use at most columns - 1 characters, so at 1 column it must be empty.
      ASSERT_LE(line.size(), static_cast<size_t>(columns - 1)) << columns;
      std::set<std::string> parts = PartsOf(line);
      // A part missing at a wider width must stay missing at every narrower one.
      for (const std::string& p : parts) ASSERT_TRUE(wider.count(p)) << p << " came back at " << columns;
      for (const std::string& p : wider) {
        // Records the narrowest width that still showed p. Since parts never come back, this is
        // set once per part.
        if (!parts.count(p)) gone_below[p] = columns + 1;
      }
      wider = parts;
    }
    // 1000 is above every width tried, so the first part found always passes.
    int last = 1000;
    for (const std::string& p : drop_order) {
      if (!gone_below.count(p)) continue;  // never shown for this view
      // The comparison is less-or-equal, so two parts may vanish at the same width, but a more
      // useful part may not vanish at a wider width than a less useful one.
      EXPECT_LE(gone_below[p], last) << p << " went before a less useful part";
      last = gone_below[p];
    }
    // Without a total these three parts are never drawn at all, so they never enter gone_below.
    if (v.total < 0) {
      EXPECT_FALSE(gone_below.count("percent") || gone_below.count("bar") || gone_below.count("eta"));
    }
  }
}

TEST(FetchText, PhasesHaveTheirOwnLines) {
  // Zero connections: the finishing and verifying lines must not show connections or speed anyway.
  ProgressView v = Transfer(30000000, 30000000, 5976883, 0);
  v.phase = FetchPhase::kFinishing;
  // The finishing line keeps the full 40-cell bar but shows a single size instead of "done /
  // total".
  EXPECT_EQ("100.0%  [########################################]  28.6 MiB  finishing", TerminalLine(v, 80));
  v.phase = FetchPhase::kVerifying;
  EXPECT_EQ("100.0%  28.6 MiB  verifying", TerminalLine(v, 30));
  EXPECT_EQ("verifying", TerminalLine(v, 12));  // the phase outlives the numbers
  EXPECT_EQ("verifying", PlainLine(v));
  v.phase = FetchPhase::kFinishing;
  EXPECT_EQ("finishing", PlainLine(v));
  // Checked at 200 columns, where a transfer line would have room for both.
  for (FetchPhase phase : {FetchPhase::kFinishing, FetchPhase::kVerifying}) {
    v.phase = phase;
    EXPECT_FALSE(Has(TerminalLine(v, 200), "conn"));
    EXPECT_FALSE(Has(TerminalLine(v, 200), "/s"));
  }
  // Only a finished transfer shows 100 %: 99.96 % is still 99.9 %.
  EXPECT_TRUE(Has(TerminalLine(Transfer(9996, 10000, 1, 6), 80), " 99.9%"));

  // Left at its defaults except for the subject, this view is drawn as the examining line.
  ProgressView examining;
  examining.subject = "http://127.0.0.2:43211/packages/setup/full-installer-3.0.3.bin";
  EXPECT_EQ("examining  http://127.0.0.2:43211/packages/setup/full-installer-3.0.3.bin", TerminalLine(examining, 80));
  // At 40 columns the URL is cut to ".../" plus its last path segment.
  EXPECT_EQ("examining  .../full-installer-3.0.3.bin", TerminalLine(examining, 40));  // the file name stays
  // At 20 columns even the shortened name does not fit, so only the phase word remains.
  EXPECT_EQ("examining", TerminalLine(examining, 20));
  // The plain line ignores width and keeps the whole subject.
  EXPECT_EQ("examining " + examining.subject, PlainLine(examining));

  ProgressView retrying;
  retrying.phase = FetchPhase::kRetrying;
  retrying.attempt = 3;
  retrying.attempts = 10;
  EXPECT_EQ("retrying: attempt 3 of 10", TerminalLine(retrying, 80));
  EXPECT_EQ("retrying: attempt 3 of 10", PlainLine(retrying));
}

// bench/download/run and the engine's kill tests read "progress P% D/T bytes".
TEST(FetchText, PlainTransferLineKeepsItsHead) {
  // The plain line gives exact byte counts, "done/total", where the terminal line gives MiB.
  EXPECT_EQ("progress 45.0% 13526000/30000000 bytes 5.7 MiB/s 6 connections 0:03 left",
            PlainLine(Transfer(13526000, 30000000, 5976883, 6)));
  // A rate of 0 gives "0 B/s" and an unknown time left, "--:--". One connection is written in the
  // singular.
  EXPECT_EQ("progress 0.0% 0/1000 bytes 0 B/s 1 connection --:-- left", PlainLine(Transfer(0, 1000, 0, 1)));
  // A negative total prints as "?" in both the percentage and the total; 2048 B/s is 2.0 KiB/s.
  EXPECT_EQ("progress ?% 4096/? bytes 2.0 KiB/s 1 connection --:-- left", PlainLine(Transfer(4096, -1, 2048, 1)));
  // A total of 0 counts as complete (100.0%); zero connections take the plural.
  EXPECT_EQ("progress 100.0% 0/0 bytes 0 B/s 0 connections --:-- left", PlainLine(Transfer(0, 0, 0, 0)));
}

// 50331648 bytes is 48.0 MiB, and 50331648 / 9.4 s is about 5.1 MiB/s.
TEST(FetchText, SummaryLine) {
  FetchSummary s;
  s.target = "/dl/a.bin";
  s.size = 50331648;
  s.fetched = 50331648;
  s.seconds = 9.4;
  s.connections = 6;
  EXPECT_EQ("saved /dl/a.bin: 48.0 MiB in 9.4 s, 5.1 MiB/s on average, 6 connections, not resumed", SummaryLine(s));
  // Resuming from 12.0 MiB leaves 37748736 fetched bytes. 37748736 / 9.4 s is about 3.8 MiB/s, so
  // the average counts only fetched bytes while the size stays 48.0 MiB.
  s.resumed = 12582912;
  s.fetched = s.size - s.resumed;
  s.connections = 1;
  EXPECT_EQ("saved /dl/a.bin: 48.0 MiB in 9.4 s, 3.8 MiB/s on average, 1 connection, resumed from 12.0 MiB",
            SummaryLine(s));
  // present takes precedence over every other field; the line names only the target.
  s.present = true;
  EXPECT_EQ("/dl/a.bin is already present and verified; nothing was downloaded", SummaryLine(s));
  // Zero seconds and zero bytes still give a full line with 0 B/s.
  FetchSummary empty;
  empty.target = "/dl/e";
  EXPECT_EQ("saved /dl/e: 0 B in 0.0 s, 0 B/s on average, 0 connections, not resumed", SummaryLine(empty));
}

TEST(FetchText, FailureNamesTheCodeItsMeaningAndTheCause) {
  DownloadNotes answer;
  answer.last_network = DownloadNotes::Network::kAnswer;
  answer.status_line = "HTTP/1.1 404 Not Found";
  answer.answer_from = "127.0.0.2:8080";
  // Copies answer so the peer stays; redirect_limit switches the cause to the redirect wording,
  // which quotes the last status without its HTTP version.
  DownloadNotes redirects = answer;
  redirects.status_line = "HTTP/1.1 302 Found";
  redirects.redirect_limit = true;
  DownloadNotes refused;
  refused.last_network = DownloadNotes::Network::kUnreached;
  refused.unreached = "127.0.0.1:9";
  refused.connect_error = ECONNREFUSED;
  // The same refusal marked as the proxy's changes the wording to "the proxy at".
  DownloadNotes proxy_down = refused;
  proxy_down.unreached = "127.0.0.5:3128";
  proxy_down.unreached_proxy = true;
  DownloadNotes proxy_setting;
  proxy_setting.last_network = DownloadNotes::Network::kProxySetting;
  proxy_setting.proxy_variable = "https_proxy";
  DownloadNotes proxy_asks;
  proxy_asks.last_network = DownloadNotes::Network::kProxyRefused;
  proxy_asks.status_line = "HTTP/1.1 407 Proxy Authentication Required";
  proxy_asks.answer_from = "127.0.0.5:3128";
  // With credentials given, a 407 reads as "refused the credentials given" rather than "asks for
  // credentials".
  DownloadNotes proxy_refuses_user = proxy_asks;
  proxy_refuses_user.proxy_credentials = true;
  // A 403 from the proxy reads as a refused request even when credentials were given.
  DownloadNotes proxy_forbids = proxy_refuses_user;
  proxy_forbids.status_line = "HTTP/1.0 403 Forbidden";
  DownloadNotes untrusted;
  untrusted.last_network = DownloadNotes::Network::kUntrusted;
  untrusted.answer_from = "cdn.example:443";
  untrusted.refusal = "certificate has expired";
  DownloadNotes no_tls = untrusted;
  no_tls.last_network = DownloadNotes::Network::kTlsFailed;
  no_tls.refusal = "the peer closed the connection";
  DownloadNotes unknown_host;
  unknown_host.last_network = DownloadNotes::Network::kHostUnknown;
  unknown_host.host = "no-such-host.invalid";
  // size 0 together with a 200 answer is what yields the "named no size" cause under code 3.
  DownloadNotes no_size = answer;
  no_size.status_line = "HTTP/1.1 200 OK";
  no_size.size = 0;
  // With size_known and 4 MiB, code 3 reports how much arrived, using the context's done count.
  DownloadNotes cut = answer;
  cut.status_line = "HTTP/1.1 206 Partial Content";
  cut.size = 4 << 20;
  cut.size_known = true;
  // The cause names the parent folder of file_path, not the file itself.
  DownloadNotes create;
  create.file_step = DownloadNotes::FileStep::kCreate;
  create.file_path = "/dl/blocker/sub/a.bin.~P2S";
  create.file_error = ENOTDIR;
  DownloadNotes busy;
  busy.file_step = DownloadNotes::FileStep::kBusy;
  busy.file_path = "/dl/a.bin.~P2S";
  DownloadNotes moved;
  moved.file_step = DownloadNotes::FileStep::kFinish;
  moved.file_path = "/dl/a.bin";
  moved.file_error = EISDIR;
  DownloadNotes full;
  full.file_step = DownloadNotes::FileStep::kSize;
  full.file_path = "/small/huge.bin.~P2S";
  full.size = 3 << 20;
  DownloadNotes digest;
  // The digest is a wide string; the cause prints it as is.
  digest.md5 = L"0123456789ABCDEF0123456789ABCDEF";
  DownloadNotes liar = answer;
  liar.status_line = "HTTP/1.1 200 OK";
  liar.size = 10;

  FailureContext context;
  context.folder = "/dl";
  // The expected list is given in lower case; the cause prints it upper-cased.
  context.md5_list = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  FailureContext seen = context;
  // 1 << 20 bytes is the "1.0 MiB" in the cut case's cause.
  seen.done = 1 << 20;

  // The errno texts come from strerror, so the expectations follow the C library's wording.
  const std::string refused_text = std::string("could not connect to 127.0.0.1:9: ") + std::strerror(ECONNREFUSED);
  const std::string notdir_text = std::string(": ") + std::strerror(ENOTDIR);
  struct {
    int code;
    DownloadNotes notes;
    FailureContext context;
    std::string meaning;
    // Rows with code 5 and empty notes, code 6, code 15 and code 42 expect no cause line. Code 42
    // expects none even though it carries notes.
    std::string cause;  // "" when no cause line is expected
  } cases[] = {
      {5, answer, context, "the remote file could not be examined",
       "the server answered \"404 Not Found\" from 127.0.0.2:8080"},
      {5, redirects, context, "the remote file could not be examined",
       "redirected more than 10 times; the last answer was \"302 Found\" from 127.0.0.2:8080"},
      {5, refused, context, "the remote file could not be examined", refused_text},
      {5, proxy_down, context, "the remote file could not be examined",
       std::string("could not connect to the proxy at 127.0.0.5:3128: ") + std::strerror(ECONNREFUSED)},
      {5, proxy_setting, context, "the remote file could not be examined",
       "the variable https_proxy names no usable http proxy"},
      {5, proxy_asks, context, "the remote file could not be examined",
       "the proxy at 127.0.0.5:3128 asks for credentials (none were given): \"407 Proxy Authentication Required\""},
      {5, proxy_refuses_user, context, "the remote file could not be examined",
       "the proxy at 127.0.0.5:3128 refused the credentials given: \"407 Proxy Authentication Required\""},
      {5, proxy_forbids, context, "the remote file could not be examined",
       "the proxy at 127.0.0.5:3128 refused the request: \"403 Forbidden\""},
      {5, untrusted, context, "the remote file could not be examined",
       "the certificate of cdn.example:443 was refused: certificate has expired"},
      {5, no_tls, context, "the remote file could not be examined",
       "the TLS handshake with cdn.example:443 failed: the peer closed the connection"},
      {5, unknown_host, context, "the remote file could not be examined",
       "the host name \"no-such-host.invalid\" has no address"},
      {5, DownloadNotes(), context, "the remote file could not be examined", ""},
      {3, no_size, context, "the connections ended before the whole file had arrived",
       "the server named no size (its answer had no Content-Length), so the end of the file cannot be told"},
      {3, cut, seen, "the connections ended before the whole file had arrived",
       "the server at 127.0.0.2:8080 stopped sending before its part was complete; 1.0 MiB of 4.0 MiB had arrived"},
      {14, refused, context, "a connection ended without completing its part of the file", refused_text},
      {9, create, context, "the file could not be created, cut to size or moved into place",
       "could not write in the folder \"/dl/blocker/sub\"" + notdir_text + " (creating \"/dl/blocker/sub/a.bin.~P2S\")"},
      {9, busy, context, "the file could not be created, cut to size or moved into place",
       "the partial file \"/dl/a.bin.~P2S\" is in use by another download"},
      {9, moved, context, "the file could not be created, cut to size or moved into place",
       std::string("could not move the finished file into place at \"/dl/a.bin\": ") + std::strerror(EISDIR)},
      {10, full, context, "not enough disk space for the file",
       "the folder \"/small\" has no room for 3.0 MiB (3145728 bytes)"},
      {11, digest, context, "the file matched none of the expected MD5 digests and was deleted",
       "expected AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB, "
       "got 0123456789ABCDEF0123456789ABCDEF"},
      {12, liar, context, "the server sent more bytes than the file's size; the file was deleted",
       "the server announced 10 bytes and sent more; the last answer came from 127.0.0.2:8080"},
      {6, DownloadNotes(), context, "the download connections could not be started", ""},
      {15, DownloadNotes(), context, "a thread ended that belongs to no connection", ""},
      {42, answer, context, "unknown result", ""},
  };
  for (const auto& c : cases) {
    // The first line always names the code and its meaning; a cause, when there is one, is the
    // only second line.
    std::vector<std::string> lines = FailureLines(c.code, c.notes, c.context);
    SCOPED_TRACE(c.code);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("failed with code " + std::to_string(c.code) + ": " + c.meaning, lines[0]);
    if (c.cause.empty()) {
      // Printing the last line shows any unexpected cause.
      EXPECT_EQ(1u, lines.size()) << lines.back();
    } else {
      ASSERT_EQ(2u, lines.size());
      EXPECT_EQ("cause: " + c.cause, lines[1]);
    }
  }
}

TEST(FetchText, HelpListsEveryOptionOnOneLineAndEveryExitCode) {
  std::string help = HelpText();
  std::istringstream in(help);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    // Every help line fits in 79 columns.
    EXPECT_LE(line.size(), 79u) << line;
    lines.push_back(line);
  }
  // Counts the lines that begin with head; rfind from position 0 is a prefix test.
  auto line_starting = [&](const std::string& head) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(head, 0) == 0 ? 1 : 0;
    return n;
  };
  for (const char* option : {"--dir DIR ", "--name NAME ", "--md5 LIST ", "--file-version V ", "--force ",
                             "--connections N ", "--task-id N ", "--sync ", "--retry-pause MS ", "--version "}) {
    // Six spaces of indent plus the trailing space mean "--force " does not also match a longer
    // option that begins the same way.
    EXPECT_EQ(1, line_starting(std::string("      ") + option)) << option;
  }
  // Help is the only option checked with a short form, on a line of its own with two spaces of
  // indent.
  EXPECT_EQ(1, line_starting("  -h, --help "));
  for (int code : ResultCodes()) {
    char head[16];
    // "%-4d" pads the code to four columns, so code 5 must head the line "  5    " followed by
    // ResultMeaning(5).
    std::snprintf(head, sizeof head, "  %-4d ", code);
    EXPECT_EQ(1, line_starting(head + ResultMeaning(code))) << code;
  }
  // Codes 2 and 255 are checked only by their heads, not against ResultMeaning.
  EXPECT_EQ(1, line_starting("  2    "));
  EXPECT_EQ(1, line_starting("  255  "));
  // The help must name the partial file's suffix and how to stop a run.
  EXPECT_TRUE(Has(help, "\"<file>.~P2S\"")) << "where the resume data lives";
  EXPECT_TRUE(Has(help, "Ctrl-C"));
}

TEST(FetchText, CommandLinesThatRun) {
  // Starts from the defaults with the URL set, so each case states only what it changes.
  auto with = [](std::function<void(FetchOptions&)> change) {
    FetchOptions o;
    o.url = "http://h/a";
    change(o);
    return o;
  };
  struct {
    std::vector<std::string> args;
    FetchOptions want;
  } cases[] = {
      {{"http://h/a"}, with([](FetchOptions&) {})},
      {{"--dir", "d", "http://h/a", "--name=n.bin", "--force", "--sync"}, with([](FetchOptions& o) {
         o.dir = "d";
         o.name = "n.bin";
         o.force = o.sync = true;
       })},
      {{"http://h/a", "--connections=63", "--task-id", "2147483647", "--retry-pause", "0"}, with([](FetchOptions& o) {
         o.connections = 63;
         o.task_id = 2147483647;
         o.retry_pause_ms = 0;
       })},
      {{"--md5", "ab,cd", "--file-version", "1.2.3", "--", "-odd-url"}, with([](FetchOptions& o) {
         o.url = "-odd-url";
         o.md5 = "ab,cd";
         o.file_version = "1.2.3";
       })},
  };
  for (const auto& c : cases) {
    ParsedArgs r = ParseFetchArgs(c.args);
    // On a parse failure the error text is printed.
    ASSERT_EQ(FetchCommand::kFetch, r.command) << r.error;
    const FetchOptions& o = r.options;
    EXPECT_EQ(c.want.url, o.url);
    EXPECT_EQ(c.want.dir, o.dir);
    EXPECT_EQ(c.want.name, o.name);
    EXPECT_EQ(c.want.md5, o.md5);
    EXPECT_EQ(c.want.file_version, o.file_version);
    EXPECT_EQ(c.want.force, o.force);
    EXPECT_EQ(c.want.sync, o.sync);
    EXPECT_EQ(c.want.task_id, o.task_id);
    EXPECT_EQ(c.want.connections, o.connections);
    EXPECT_EQ(c.want.retry_pause_ms, o.retry_pause_ms);
  }
  // -h wins even after a URL.
  EXPECT_EQ(FetchCommand::kHelp, ParseFetchArgs({"http://h/a", "-h"}).command);
  EXPECT_EQ(FetchCommand::kHelp, ParseFetchArgs({"--help"}).command);
  EXPECT_EQ(FetchCommand::kVersion, ParseFetchArgs({"--version"}).command);
}

}  // namespace
