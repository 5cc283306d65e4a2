// qiv-drive: drives a running qiv window from a shell script or a test.
// Exit 0 on success; otherwise 1 with one line on standard error (2 for a
// wrong command line).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/drive/window_driver.h"

namespace {

// Printed on stdout for --help, and on stderr after the reason when the command line is wrong.
constexpr const char* kUsage =
    "usage: qiv-drive VERB ARGS [--timeout SECONDS]   (every wait: 60 s unless given)\n"
    "  wait-window --title T            wait for the visible qiv window T; prints \"X Y WIDTH HEIGHT\"\n"
    "  click CONTROL --title T [--x DX] [--exe PATH]\n"
    "                                   click the skin's control (its centre, or DX from its left)\n"
    "  answer BUTTON --title CAPTION    answer the message box titled CAPTION (OK, Cancel, Retry, ...)\n"
    "  wait-log FILE TEXT               wait until FILE contains TEXT\n"
    "  shot FILE --title T              save the window's pixels as PNG\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "qiv-drive: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int Failed(const std::string& why) {
  std::fprintf(stderr, "qiv-drive: %s\n", why.c_str());
  return 1;
}

// A whole decimal number in [min, max].
bool Number(const std::string& text, long min, long max, long* out) {
  // At most nine characters keeps the value well inside long, so strtol cannot overflow; a leading
  // sign counts toward the nine.
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // end must reach the terminator, so trailing text such as "5s" is refused.
  if (*end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no verb");
  const std::string verb = argv[1];
  if (verb == "--help" || verb == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> args;
  std::string title, exe;
  long timeout = 60, dx = -1;
  bool has_title = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Anything that does not start with -- is a positional argument. Every option takes the next
    // argument as its value, even one that starts with --.
    if (a.rfind("--", 0) != 0) {
      args.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return Usage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--title") {
      title = v;
      has_title = true;
    } else if (a == "--exe") {
      exe = v;
    } else if (a == "--timeout") {
      if (!Number(v, 0, 86400, &timeout)) return Usage("--timeout takes whole seconds (0 to 86400), not \"" + v + "\"");
    } else if (a == "--x") {
      if (!Number(v, 0, 100000, &dx)) return Usage("--x takes a pixel count, not \"" + v + "\"");
    } else {
      return Usage("unknown option " + a);
    }
  }
  // timeout is at most 86400, so the product, 86,400,000 ms, fits.
  const auto limit = std::chrono::milliseconds(timeout * 1000);
  // wait-log takes FILE and TEXT, wait-window takes none, and click, answer and shot take one
  // each.
  const size_t wanted = verb == "wait-log" ? 2 : verb == "wait-window" ? 0 : 1;
  if (verb != "wait-window" && verb != "click" && verb != "answer" && verb != "wait-log" && verb != "shot") {
    return Usage("unknown verb \"" + verb + "\"");
  }
  if (args.size() != wanted) return Usage(verb + " takes " + std::to_string(wanted) + " argument(s)");
  // Every verb except wait-log finds its window by title.
  if (verb != "wait-log" && !has_title) return Usage(verb + " needs --title");

  // wait-log only reads a file, so it runs before any display connection is opened.
  if (verb == "wait-log") {
    std::string error;
    return qiv::drive::WaitForText(args[0], args[1], limit, &error) ? 0 : Failed(error);
  }
  qiv::drive::WindowDriver driver;
  if (!driver.ok()) return Failed("cannot open the display (is DISPLAY set?)");
  bool done = false;
  if (verb == "wait-window") {
    qiv::drive::ScreenRect r;
    done = driver.WaitWindow(title, limit, &r);
    if (done) std::printf("%d %d %d %d\n", r.x, r.y, r.width, r.height);
  } else if (verb == "click") {
    // dx stays -1 when --x is absent, and the driver then clicks the control's centre.
    done = driver.Click(title, args[0], static_cast<int>(dx), exe, limit);
  } else if (verb == "answer") {
    done = driver.Answer(title, args[0], limit);
  } else {
    done = driver.Shot(title, args[0], limit);
  }
  // Each driver method records the reason for its failure, which error() returns.
  return done ? 0 : Failed(driver.error());
}
