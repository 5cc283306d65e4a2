// qiv-test-platform: the test platform server as a program of its own, for
// demonstrations and runs of the program outside the tests.
//
//   qiv-test-platform --runtime FILE --records DIR [--addr 127.0.0.1] [--port N]
//
// Serves the runtime XML in FILE and its signature in FILE.sig when there is
// one (both read again every 200 ms, so they may be changed while the server
// runs) and writes every tracking record posted to
// it to DIR/track-<n>.xml (n from 1). Prints "READY <port>" when it listens;
// SIGTERM or SIGINT stop it (exit code 0).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/platform/platform_server.h"
#include "tests/common/test_files.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  std::string runtime, records, address = "127.0.0.1";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runtime") == 0) runtime = argv[i + 1];
    else if (std::strcmp(argv[i], "--records") == 0) records = argv[i + 1];
    else if (std::strcmp(argv[i], "--addr") == 0) address = argv[i + 1];
    else if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  if (runtime.empty() || records.empty() || port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: qiv-test-platform --runtime FILE --records DIR [--addr A] [--port N]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts

  qiv::testing::PlatformTestServer server;
  server.SetRuntimeXml(qiv::test::ReadAll(runtime));
  server.SetRuntimeSignature(qiv::test::ReadAll(runtime + ".sig"));
  if (!server.Start(address, static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "qiv-test-platform: cannot listen on %s:%d\n", address.c_str(), port);
    return 1;
  }
  std::printf("READY %u\n", server.port());
  std::fflush(stdout);

  // Records are written as they arrive; the runtime XML is re-read meanwhile.
  size_t written = 0;
  auto write_new_records = [&] {
    std::vector<std::string> bodies = server.TrackRecords();
    for (; written < bodies.size(); ++written) {
      std::ofstream out(records + "/track-" + std::to_string(written + 1) + ".xml", std::ios::binary);
      out << bodies[written];
    }
  };
  for (;;) {
    timespec tick{0, 200 * 1000 * 1000};
    siginfo_t info;
    if (sigtimedwait(&stop, &info, &tick) > 0) break;
    server.SetRuntimeXml(qiv::test::ReadAll(runtime));
    server.SetRuntimeSignature(qiv::test::ReadAll(runtime + ".sig"));
    write_new_records();
  }
  server.Stop();
  write_new_records();
  return 0;
}
