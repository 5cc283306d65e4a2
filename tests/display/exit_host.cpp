// A host program of the library, ending the ways real hosts end. Built twice:
// linked against the library (RASTELLE_LINKED), and loading it with dlopen
// from the path in argv[1]. It selects the emulation device, opens a video
// mode, makes and frees a bitmap, selects device 0 again and then ends with
// the video mode still open, as a host that simply quits does:
//   linked host:      exit_host_linked
//   loading host:     exit_host_dl LIBRARY close   (dlclose, then return)
//                     exit_host_dl LIBRARY exit    (return without dlclose)
// Exit status 0 only when every call succeeded and the process ended
// cleanly; a sanitizer report at exit makes it non-zero.
#include <cstdio>
#include <cstring>
#include <string>

#include "rastelle.h"

#ifndef RASTELLE_LINKED
#include <dlfcn.h>
#endif

namespace {

struct Api {
  decltype(&_reDisplayGetNumDevices) get_num_devices = nullptr;
  decltype(&_reDisplayGetDeviceName) get_device_name = nullptr;
  decltype(&_reDisplaySetDevice) set_device = nullptr;
  decltype(&_reDisplayOpenVideo) open_video = nullptr;
  decltype(&_reBitmapCreate) bitmap_create = nullptr;
  decltype(&_reBitmapDestroy) bitmap_destroy = nullptr;
};

int Use(const Api& api) {
  uint32_t n = 0;
  api.get_num_devices(&n);
  int emulation = -1;
  for (uint32_t i = 0; i < n; ++i) {
    char name[256] = {};
    if (api.get_device_name(i, name, sizeof name) == RE_OK &&
        std::strncmp(name, "[Rastelle software emulation]", 29) == 0)
      emulation = int(i);
  }
  if (emulation < 0) return std::fprintf(stderr, "no emulation device among %u\n", n), 10;
  if (api.set_device(uint32_t(emulation)) != RE_OK) return 11;
  if (api.open_video(320, 240, 16, 2, 1) != RE_OK) return 12;
  reBITMAP* b = nullptr;
  if (api.bitmap_create(&b, 16, 16, 3, 0) != RE_OK) return 13;
  if (api.bitmap_destroy(&b) != RE_OK) return 14;
  if (api.set_device(0) != RE_OK) return 15;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Api api;
#ifdef RASTELLE_LINKED
  (void)argc;
  (void)argv;
  api = Api{&_reDisplayGetNumDevices, &_reDisplayGetDeviceName, &_reDisplaySetDevice,
            &_reDisplayOpenVideo, &_reBitmapCreate, &_reBitmapDestroy};
  return Use(api);
#else
  if (argc != 3) return std::fprintf(stderr, "usage: %s LIBRARY close|exit\n", argv[0]), 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::fprintf(stderr, "dlopen: %s\n", dlerror()), 3;
  auto sym = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    return fn != nullptr;
  };
  if (!sym(api.get_num_devices, "_reDisplayGetNumDevices") || !sym(api.get_device_name, "_reDisplayGetDeviceName") ||
      !sym(api.set_device, "_reDisplaySetDevice") || !sym(api.open_video, "_reDisplayOpenVideo") ||
      !sym(api.bitmap_create, "_reBitmapCreate") || !sym(api.bitmap_destroy, "_reBitmapDestroy"))
    return std::fprintf(stderr, "dlsym: %s\n", dlerror()), 4;
  int rc = Use(api);
  if (rc != 0) return rc;
  if (std::string(argv[2]) == "close" && dlclose(lib) != 0) return std::fprintf(stderr, "dlclose: %s\n", dlerror()), 5;
  return 0;
#endif
}
