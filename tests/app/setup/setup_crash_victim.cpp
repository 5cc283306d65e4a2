// A setup that faults on purpose during its run: the program's start-up and
// the run without a window, with a null write on a download thread once the
// download passed 10 %.
#include "app/headless_setup.h"
#include "app/qiv_mgr.h"
#include "app/start_up.h"

namespace {

volatile int* volatile g_null = nullptr;

__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) void Fault() { *g_null = 42; }

}  // namespace

// The crash path allocates inside the signal handler on purpose.
extern "C" const char* __tsan_default_options() { return "report_signal_unsafe=0"; }

int main(int argc, char** argv) {
  StartUp start;
  if (int rc = RunStartUp(argc, argv, &start); rc != 0) return rc;
  HeadlessOptions options;
  options.on_progress = [](int percent) {
    if (percent >= 7) Fault();
  };
  HeadlessSetup setup(QivMgr::Get(), start.lang, options);
  setup.Run();
  return 0;
}
