// Linked into every test program and into sanitizer builds of the programs.
//
// Allocations that system libraries keep for the life of the process (font,
// GLib type, D-Bus and X caches, the web engine's script heap) are not leaks
// of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libX11.so\n"
         "leak:libdbus-1.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n";
}

// The web engine is loaded with dlopen when the first browser is made. This
// compiler's runtime records the thread storage that such late libraries
// allocate through __tls_get_addr, and for the engine's it records a bogus
// block: the leak check at exit then reads it and dies ("Tracer caught signal
// 11"). Without that interception the check still scans every thread's stack
// and static thread storage.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
