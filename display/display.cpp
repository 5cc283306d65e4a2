// Display device, video mode, buffers and the exports that are not supported.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "internal.h"

extern "C" {
// Stored for the host; no code in this file reads or writes it after load.
RASTELLE_API HINSTANCE ghOwnerInstance = nullptr;
// Cast to an integer and passed to SetCooperativeLevel each time a video mode opens; never
// dereferenced here.
RASTELLE_API HWND ghOwnerWindow = nullptr;
// No code in this file reads or writes this variable.
RASTELLE_API void* pgLastError = nullptr;
}

namespace rastelle {

namespace {

// Limits passed to ddraw::EnumerateDrivers in Load for drivers, devices and modes.
constexpr size_t kMaxDrivers = 8, kMaxDevices = 4, kMaxModes = 64;
// Title of the window that _reDisplayOpenVideo creates on the current driver object.
constexpr const char* kWindowTitle = "Rastelle";
// Appended to the banner that Load writes to the debug output.
constexpr const char* kSourceHeader = "$Id: display.cpp $";

// The library's state lives on the heap from load to unload. It is made by
// the load function and freed only by the unload function, never by a C++
// static destructor: a host that exits without dlclose runs the exit
// handlers of static objects before the library's unload function, which
// would then walk a destroyed object.
Display* g_display = nullptr;

// Counts set bits: mask &= mask - 1 clears the lowest set bit on each pass, so 0x07E0 takes six
// passes and gives 6.
uint32_t Bits(uint32_t mask) {
  uint32_t n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}
// Index of the lowest set bit, e.g. 0x07E0 gives 5. An empty mask gives 0, the same as a mask of
// 1, so callers check the mask before trusting the position.
uint32_t Position(uint32_t mask) {
  if (!mask) return 0;
  uint32_t n = 0;
  while (!((mask >> n) & 1)) ++n;
  return n;
}

// Format code of a front buffer, 0 when the layout is not one of ours.
uint32_t DisplayFormatCode(const ddraw::PixelFormat& f) {
  // Palettized layouts are told apart only by bit count; any count other than 1, 2, 4 or 8 has no
  // code.
  if (f.palettized) {
    switch (f.bits) {
      case 1: return 12;
      case 2: return 11;
      case 4: return 10;
      case 8: return 9;
      default: return 0;
    }
  }
  // Every mask, alpha included, must match exactly. A layout with an extra or missing alpha mask
  // therefore gets no code.
  auto is = [&](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return f.alpha == a && f.red == r && f.green == g && f.blue == b;
  };
  // 5-5-5 is recognised only when the front buffer reports 15 bits; a 16-bit surface with the same
  // masks and no alpha falls through to 0.
  if (f.bits == 15 && is(0, 0x7C00, 0x03E0, 0x001F)) return 2;
  if (f.bits == 16 && is(0, 0xF800, 0x07E0, 0x001F)) return 3;
  if (f.bits == 16 && is(0x8000, 0x7C00, 0x03E0, 0x001F)) return 1;
  if (f.bits == 16 && is(0xF000, 0x0F00, 0x00F0, 0x000F)) return 4;
  if (f.bits == 24 && is(0, 0xFF0000, 0x00FF00, 0x0000FF)) return 6;
  // 32 bits are accepted only with an alpha mask, so a 32-bit layout without alpha returns 0 and
  // _reDisplayOpenVideo fails with RE_ERR_DISPLAY_FORMAT.
  if (f.bits == 32 && is(0xFF000000, 0xFF0000, 0x00FF00, 0x0000FF)) return 7;
  return 0;
}

// (driver, device) of a flat device index; false when out of range.
bool MapDevice(uint32_t index, uint32_t* driver, uint32_t* device) {
  // Subtracts each driver's device count until the remainder fits. With drivers of 2 and 3
  // devices, index 3 leaves 1 after the first driver, giving driver 1, device 1. Drivers with no
  // devices are skipped, and any index at or past the total returns false.
  uint32_t left = index;
  for (size_t d = 0; d < g_display->drivers.size(); ++d) {
    uint32_t n = uint32_t(g_display->drivers[d].devices.size());
    if (left < n) {
      *driver = uint32_t(d);
      *device = left;
      return true;
    }
    left -= n;
  }
  return false;
}

// The current driver object follows the selected driver (only while no
// video mode is open). Each driver's object is made once and kept: the
// previous one only loses its window.
bool EnsureDriverObject() {
  Display& s = *g_display;
  // Nothing to do when the current object already belongs to the selected driver, or while a video
  // mode is open: an open mode keeps its driver until it is closed.
  if (s.dd && (s.dd_driver == int(s.driver) || s.front)) return true;
  // Grows the cache with null slots so that the selected driver's index is always valid.
  if (s.dd_objects.size() <= s.driver) s.dd_objects.resize(s.driver + 1, nullptr);
  ddraw::DirectDraw*& dd = s.dd_objects[s.driver];
  // A slot is created only once. If creation fails, the previous object stays current (dd_driver
  // still names its driver), and the result says only whether any object is left.
  if (!dd && ddraw::DirectDraw::Create(int(s.driver), &dd) != ddraw::Status::kOk) {
    dd = nullptr;
    return s.dd != nullptr;
  }
  // The object being replaced stays in the cache. Its window is destroyed and the window flag is
  // cleared, so the next opening creates a window on the new object.
  if (s.dd) s.dd->DestroyWindow();
  s.window = false;
  s.dd = dd;
  s.dd_driver = int(s.driver);
  return true;
}

// Releases depth, then back, then front, the reverse of how _reDisplayOpenVideo attaches them.
// Afterwards front is null, which every other function takes to mean that no video mode is open.
void ReleaseBuffers() {
  Display& s = *g_display;
  if (s.depth) s.depth->Release();
  if (s.back) s.back->Release();
  if (s.front) s.front->Release();
  if (s.palette) s.palette->Release();
  s.depth = s.back = s.front = nullptr;
  s.palette = nullptr;
  s.info = rePIXELINFO{};
  s.buffers = 0;
}

// Runs from the load constructor. State() depends on g_display being set here before any export is
// called.
void Load() {
  g_display = new Display;
  Display& s = *g_display;
  s.drivers = ddraw::EnumerateDrivers(kMaxDrivers, kMaxDevices, kMaxModes);
  s.total_devices = 0;
  for (const auto& d : s.drivers) s.total_devices += uint32_t(d.devices.size());
  s.driver = s.device = 0;
  // The primary driver's object; the enumeration always lists it first.
  if (s.drivers.empty() || ddraw::DirectDraw::Create(0, &s.dd) != ddraw::Status::kOk) {
    // The state record still exists after this failure. _reDisplayOpenVideo retries the creation
    // through EnsureDriverObject, and other calls see a null dd.
    s.dd = nullptr;
    ddraw::DebugOutput("DirectX Interface DLL Couldn't Initialise\n");
    return;
  }
  s.dd_driver = 0;
  // _reDisplayGetNaughtyData kind 2 returns this object, whatever device is selected later.
  s.dd_at_load = s.dd;
  // Cache slot 0 holds the primary object, so EnsureDriverObject reuses it instead of creating a
  // second one for driver 0.
  s.dd_objects.assign(1, s.dd);
  std::string banner = std::string("DirectX Rendering Engine (Release Build $Revision: 65 $, ") +
                       kSourceHeader + ")\n";
  ddraw::DebugOutput(banner.c_str());
}

// The null check makes a second call do nothing. The buffers go before the driver objects they
// were made from. dd_at_load is slot 0 of the cache, so it is released exactly once here.
void Unload() {
  if (!g_display) return;
  Display& s = *g_display;
  ReleaseBuffers();
  for (ddraw::DirectDraw* dd : s.dd_objects) {
    if (!dd) continue;
    dd->DestroyWindow();
    dd->Release();
  }
  delete g_display;
  g_display = nullptr;
  ddraw::Shutdown();
}

// GCC attributes: these run when the shared library is mapped and unmapped.
__attribute__((constructor)) void OnLoad() { Load(); }
__attribute__((destructor)) void OnUnload() { Unload(); }

}  // namespace

// Dereferences without a check, so it is valid only between Load and Unload.
Display& State() { return *g_display; }

// All channel fields are zeroed first, so layouts of 8 bits or fewer end with every field 0. For
// 5-6-5, red 0xF800 gives 5 bits at position 11.
void FillChannels(rePIXELINFO& info, const ddraw::PixelFormat& f) {
  info.redMask = info.redBits = info.redPos = 0;
  info.greenMask = info.greenBits = info.greenPos = 0;
  info.blueMask = info.blueBits = info.bluePos = 0;
  info.alphaMask = info.alphaBits = info.alphaPos = 0;
  if (f.bits <= 8) return;
  info.redMask = f.red;
  info.redBits = Bits(f.red);
  info.redPos = Position(f.red);
  info.greenMask = f.green;
  info.greenBits = Bits(f.green);
  info.greenPos = Position(f.green);
  info.blueMask = f.blue;
  info.blueBits = Bits(f.blue);
  info.bluePos = Position(f.blue);
  if (f.alpha) {
    info.alphaMask = f.alpha;
    info.alphaBits = Bits(f.alpha);
    info.alphaPos = Position(f.alpha);
  }
}

// Codes 8 and up return the value unchanged. Otherwise each 8-bit channel keeps its top bits and
// is shifted into place. RGB(255, 128, 0) in 5-6-5 gives 0x1F<<11 | 32<<5 | 0 = 0xFC00. Alpha is
// never set, and channels of 0 or more than 8 bits contribute 0.
uint32_t ConvertColour(const rePIXELINFO& info, COLORREF colour) {
  if (info.format >= 8) return colour;
  auto channel = [](uint32_t value8, uint32_t bits, uint32_t pos) -> uint32_t {
    if (bits == 0 || bits > 8) return 0;
    return (value8 >> (8 - bits)) << pos;
  };
  return channel(colour & 0xFF, info.redBits, info.redPos) |
         channel((colour >> 8) & 0xFF, info.greenBits, info.greenPos) |
         channel((colour >> 16) & 0xFF, info.blueBits, info.bluePos);
}

// Only the single selectors 1, 2 and 4 map to a buffer. 0 and combinations such as 3 give null, as
// does any buffer of a mode that is not open.
ddraw::Surface* SelectorSurface(uint32_t selector) {
  switch (selector) {
    case 1: return g_display->front;
    case 2: return g_display->back;
    case 4: return g_display->depth;
    default: return nullptr;
  }
}

}  // namespace rastelle

using namespace rastelle;
using ddraw::Status;

extern "C" {

// The record is 16 zero bytes. The handle is its address, cast; no other function reads it.
reRESULT _reDisplayCreate(reDISPLAY* display) {
  if (!display) return RE_ERR_BAD_ARGUMENT;
  // A small zeroed record that nothing else uses.
  *display = reinterpret_cast<reDISPLAY>(new uint32_t[4]());
  return RE_OK;
}

// A null address is accepted. A null handle value is also harmless, because delete[] of null does
// nothing.
reRESULT _reDisplayDestroy(reDISPLAY* display) {
  if (!display) return RE_OK;
  delete[] reinterpret_cast<uint32_t*>(*display);
  *display = nullptr;
  return RE_OK;
}

// A null count stores nothing and still succeeds.
reRESULT _reDisplayGetNumDevices(uint32_t* count) {
  if (count) *count = State().total_devices;
  return RE_OK;
}

reRESULT _reDisplaySetDevice(uint32_t index) {
  Display& s = State();
  uint32_t driver = 0, device = 0;
  // Index 0 bypasses MapDevice, so it succeeds even when no driver lists any device.
  if (index != 0 && !MapDevice(index, &driver, &device)) return RE_ERR_DEVICE_RANGE;
  if (index == 0) driver = device = 0;  // index 0 is always driver 0, device 0
  s.driver = driver;
  s.device = device;
  // The driver object switches only while no mode is open. A failed switch is not reported here.
  if (!s.front) EnsureDriverObject();
  // The device is applied now only when the current object belongs to the selected driver.
  // Otherwise _reDisplayOpenVideo applies it at opening.
  if (s.dd && s.dd_driver == int(s.driver)) s.dd->SetDevice(int(device));
  return RE_OK;
}

reRESULT _reDisplayGetDeviceName(uint32_t index, char* buffer, uint32_t size) {
  uint32_t driver = 0, device = 0;
  // The range check comes before the buffer check, so a bad index answers RE_ERR_DEVICE_RANGE even
  // with a null buffer.
  if (index >= State().total_devices || !MapDevice(index, &driver, &device)) return RE_ERR_DEVICE_RANGE;
  if (!buffer) return RE_ERR_BAD_ARGUMENT;
  const auto& drv = State().drivers[driver];
  std::string text = "[" + drv.description + "] " + drv.devices[device].description;
  if (size < text.size()) return RE_ERR_BUFFER_TOO_SMALL;
  // At most size characters: a buffer of exactly the text's length gets no terminator.
  size_t n = std::min<size_t>(size, text.size() + 1);
  std::memcpy(buffer, text.c_str(), n);
  return RE_OK;
}

reRESULT _reDisplayQueryVideoMode(uint32_t width, uint32_t height, uint32_t bpp) {
  Display& s = State();
  // Guards the case where no driver was enumerated but driver 0 is still selected.
  if (s.driver >= s.drivers.size()) return RE_ERR_MODE_NOT_LISTED;
  for (const auto& m : s.drivers[s.driver].modes)
    if (m.width == width && m.height == height && m.bpp == bpp) return RE_OK;
  return RE_ERR_MODE_NOT_LISTED;
}

// The one-second sleep happens on every call, even when nothing is open. Callers include every
// failure path of _reDisplayOpenVideo and its reopening path.
reRESULT _reDisplayCloseVideo(void) {
  Display& s = State();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  if (s.dd) s.dd->RestoreDisplayMode();
  ReleaseBuffers();
  if (s.dd) s.dd->DestroyWindow();
  // The window handle is cleared with the window, so the next opening
  // creates a new one.
  s.window = false;
  return RE_OK;
}

reRESULT _reDisplayOpenVideo(uint32_t width, uint32_t height, uint32_t bpp, uint32_t buffers, uint32_t depth) {
  Display& s = State();
  // A second opening first closes the first one, so its buffers are not lost.
  if (s.front) _reDisplayCloseVideo();
  // The result is ignored. If the selected driver's object could not be made, an earlier driver's
  // object may still be current and is the one used.
  EnsureDriverObject();
  if (!s.dd) return RE_ERR_EXCLUSIVE;
  s.dd->SetDevice(int(s.device));
  // The window is created once per driver object. A failed creation leaves the flag false, so the
  // next opening tries again.
  if (!s.window) s.window = s.dd->CreateWindow(kWindowTitle) == Status::kOk;
  if (s.dd->SetCooperativeLevel(reinterpret_cast<uintptr_t>(ghOwnerWindow), true) != Status::kOk) {
    _reDisplayCloseVideo();
    return RE_ERR_EXCLUSIVE;
  }
  // This check runs after the window and cooperative level are set up, and returns without closing
  // them.
  if (buffers < 1) return RE_ERR_BAD_ARGUMENT;
  if (s.dd->SetDisplayMode(width, height, bpp) != Status::kOk) {
    _reDisplayCloseVideo();
    return RE_ERR_DISPLAY_MODE;
  }
  // CreatePrimary gets the number of back buffers, buffers - 1. The back pointer is the surface
  // attached to the front.
  if (s.dd->CreatePrimary(buffers - 1, &s.front) != Status::kOk ||
      s.front->GetAttachedSurface(&s.back) != Status::kOk) {
    _reDisplayCloseVideo();
    return RE_ERR_CREATE_BUFFERS;
  }
  // Kept for _reDisplaySwapBuffers, which names the back buffer as the flip target only when this
  // is 3.
  s.buffers = buffers;
  if (depth) {
    // The depth buffer is always 16 bits in video memory. It is attached to the back buffer, which
    // is why ReleaseBuffers drops it first.
    if (s.dd->CreateSurface(width, height, ddraw::DepthFormat(16),
                            ddraw::kSurfZBuffer | ddraw::kSurfVideoMemory, &s.depth) != Status::kOk ||
        s.back->AddAttachedSurface(s.depth) != Status::kOk) {
      _reDisplayCloseVideo();
      return RE_ERR_DEPTH_BUFFER;
    }
  }
  const ddraw::PixelFormat& f = s.front->Format();
  rePIXELINFO info{};
  info.width = s.front->Width();
  info.height = s.front->Height();
  info.pitch = s.front->Pitch();
  info.bpp = f.bits;
  info.format = DisplayFormatCode(f);
  if (info.format == 0) {
    _reDisplayCloseVideo();
    return RE_ERR_DISPLAY_FORMAT;
  }
  FillChannels(info, f);
  s.info = info;
  // A black palette is created on every opening but attached only at 8 bits or fewer. Either way
  // ReleaseBuffers releases it.
  ddraw::PaletteEntry black[256] = {};
  if (s.dd->CreatePalette(black, &s.palette) == Status::kOk && bpp <= 8) {
    s.front->SetPalette(s.palette);
    s.back->SetPalette(s.palette);
  }
  // With three buffers the chain is flipped once before returning.
  if (buffers == 3) s.front->Flip(nullptr, true);
  return RE_OK;
}

reRESULT _reDisplayClearBuffer(uint32_t what, COLORREF front, COLORREF back, COLORREF depth, uint32_t) {
  Display& s = State();
  // Only the front and back bits need an open mode; depth bits without a depth buffer are skipped
  // below.
  if ((what & 3) && !s.front) return RE_ERR_NO_FRONT_BUFFER;
  // The rectangle comes from the front buffer's description, so it covers each buffer whole.
  ddraw::Rect r{0, 0, int32_t(s.info.width), int32_t(s.info.height)};
  auto fill = [&](ddraw::Surface* surf, uint32_t value) -> reRESULT {
    Status st = surf->Fill(&r, value);
    if (st == Status::kOk) return RE_OK;
    // A lost surface always restores the front chain. The fill is not retried, so the caller
    // clears again.
    if (st == Status::kLost) return s.front->Restore() == Status::kOk ? RE_SURFACE_RESTORED : RE_ERR_FILL;
    return RE_ERR_FILL;
  };
  reRESULT rc;
  // The order is front, back, depth, and the first result other than RE_OK stops the rest. Every
  // colour is converted with the front buffer's format.
  if ((what & 1) && (rc = fill(s.front, ConvertColour(s.info, front))) != RE_OK) return rc;
  if ((what & 2) && s.back && (rc = fill(s.back, ConvertColour(s.info, back))) != RE_OK) return rc;
  if ((what & 16) && s.depth && (rc = fill(s.depth, ConvertColour(s.info, depth))) != RE_OK) return rc;
  if ((what & 8) && s.depth) s.depth->Fill(&r, 0x3F800000u);  // 1.0f, outcome ignored
  return RE_OK;
}

reRESULT _reDisplaySwapBuffers(void) {
  Display& s = State();
  if (!s.front) return RE_ERR_NO_FRONT_BUFFER;
  // Any status other than lost, a failed flip included, answers RE_OK.
  Status st = s.front->Flip(s.buffers == 3 ? s.back : nullptr, true);
  if (st == Status::kLost) return s.front->Restore() == Status::kOk ? RE_SURFACE_RESTORED : RE_ERR_BAD_ARGUMENT;
  return RE_OK;
}

// Does nothing without a driver object, and always answers RE_OK.
reRESULT _reDisplayFlipToGDI(void) {
  if (State().dd) State().dd->FlipToGDISurface();
  return RE_OK;
}

// Does nothing without a driver object, and always answers RE_OK.
reRESULT _reDisplayWaitTOF(void) {
  if (State().dd) State().dd->WaitForVerticalBlank();
  return RE_OK;
}

reRESULT _reDisplayGetNaughtyData(void** object, uint32_t kind) {
  if (!object) return RE_ERR_BAD_ARGUMENT;
  switch (kind) {
    // Kinds 0 and 1 give null while no mode is open.
    case 0: *object = State().back; return RE_OK;
    case 1: *object = State().front; return RE_OK;
    // Selecting another device changes only the selection: the host's
    // DirectDraw object stays the one made at load.
    case 2: *object = State().dd_at_load; return RE_OK;
    default: return RE_ERR_NAUGHTY_KIND;
  }
}

// ---- frame-buffer access

static reRESULT LockLfb(uint32_t selector, void** bits, int32_t* pitch) {
  // Arguments are checked before the selector. A lost surface is restored but not locked, so
  // RE_SURFACE_RESTORED leaves nothing to release.
  if (!bits || !pitch) return RE_ERR_BAD_ARGUMENT;
  ddraw::Surface* surf = SelectorSurface(selector);
  if (!surf) return RE_ERR_LFB_LOCK;
  Status st = surf->Lock(bits, pitch);
  if (st == Status::kOk) return RE_OK;
  if (st == Status::kLost) return surf->Restore() == Status::kOk ? RE_SURFACE_RESTORED : RE_ERR_LFB_LOCK;
  return RE_ERR_LFB_LOCK;
}

// The read and write forms take the same path; a lock grants both.
reRESULT _reDisplayGetLFBReadPtr(uint32_t selector, void** bits, int32_t* pitch) {
  return LockLfb(selector, bits, pitch);
}
reRESULT _reDisplayGetLFBWritePtr(uint32_t selector, void** bits, int32_t* pitch) {
  return LockLfb(selector, bits, pitch);
}

static reRESULT UnlockLfb(uint32_t selector) {
  // Selector 0 answers RE_OK without touching any surface. Other unmapped selectors fail.
  if (selector == 0) return RE_OK;
  ddraw::Surface* surf = SelectorSurface(selector);
  if (!surf || surf->Unlock() != Status::kOk) return RE_ERR_LFB_UNLOCK;
  return RE_OK;
}
reRESULT _reDisplayReleaseLFBReadPtr(uint32_t selector, void*) { return UnlockLfb(selector); }
reRESULT _reDisplayReleaseLFBWritePtr(uint32_t selector, void*) { return UnlockLfb(selector); }

reRESULT _reDisplayGetLFBDC(uint32_t selector, HDC* dc) {
  // Selector 0 answers RE_OK and leaves dc unwritten.
  if (selector == 0) return RE_OK;
  ddraw::Surface* surf = SelectorSurface(selector);
  void* handle = nullptr;
  if (!surf || !dc || surf->GetDC(&handle) != Status::kOk) return RE_ERR_GET_DC;
  *dc = handle;
  return RE_OK;
}

reRESULT _reDisplayReleaseLFBDC(uint32_t selector, HDC dc) {
  if (selector == 0) return RE_OK;
  ddraw::Surface* surf = SelectorSurface(selector);
  if (!surf || surf->ReleaseDC(dc) != Status::kOk) return RE_ERR_RELEASE_DC;
  return RE_OK;
}

reRESULT _reDisplayCopyLFBtoLFB(uint32_t dest_selector, uint32_t source_selector, uint32_t flags) {
  ddraw::Surface* dst = SelectorSurface(dest_selector);
  ddraw::Surface* src = SelectorSurface(source_selector);
  if (!dst || !src) return RE_WARN_BLIT_SELECTOR;
  // The rectangle is sized from the destination, so a smaller source makes BltFast fail. Only the
  // three blit flag bits are passed on, and a lost surface is not restored here.
  ddraw::Rect r{0, 0, int32_t(dst->Width()), int32_t(dst->Height())};
  return dst->BltFast(0, 0, src, &r, flags & 7) == Status::kOk ? RE_OK : RE_WARN_BLIT_FAILED;
}

// ---- exports that are not supported

#define RE_UNSUPPORTED(name, ...) \
  reRESULT name(__VA_ARGS__) { return RE_ERR_NOT_SUPPORTED; }
// Each expansion defines a function that ignores its unnamed arguments and returns
// RE_ERR_NOT_SUPPORTED.
RE_UNSUPPORTED(_reDisplayAddState, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reDisplayDrawIndexedTri, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reDisplayDrawNativeTri, uintptr_t)
RE_UNSUPPORTED(_reDisplayDrawTri, uintptr_t)
RE_UNSUPPORTED(_reDisplayEndFrame, void)
RE_UNSUPPORTED(_reDisplayHWAcc3D, void)
RE_UNSUPPORTED(_reDisplayHWAccBlit, void)
RE_UNSUPPORTED(_reDisplayInitFrame, uintptr_t)
RE_UNSUPPORTED(_reDisplayRemoveState, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reDisplayRenderFrame, uintptr_t)
RE_UNSUPPORTED(_reDisplayStartFrame, void)
RE_UNSUPPORTED(_reDisplaySetViewport, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateActivate, uintptr_t)
RE_UNSUPPORTED(_reStateAddIndexedTri, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateAddTri, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateCreate, uintptr_t)
RE_UNSUPPORTED(_reStateDestroy, uintptr_t)
RE_UNSUPPORTED(_reStateInit, uintptr_t)
RE_UNSUPPORTED(_reStateSetAlpha, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetCalcScreenCoords, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetClipRect, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetColour, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetCullMode, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetDepthBufferMode, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetFOV, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetGlobalPointList, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetRenderMode, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetSoftwareClip, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reStateSetTexture, uintptr_t, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_reBitmapLoadToLFB, uintptr_t, uintptr_t)
RE_UNSUPPORTED(_rePaletteCreate332Pal, uintptr_t)
#undef RE_UNSUPPORTED

uint32_t _reDisplaySetFillMode(reFILLMODE) { return RE_ERR_NOT_SUPPORTED; }

}  // extern "C"
