// Palettes: reference-counted records around a driver palette.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace rastelle {

// New records start with every field zeroed, so refCount is 0 and ddPalette null until a create
// path succeeds and sets them.
rePALETTE* NewPaletteRecord() { return new rePALETTE{}; }

static ddraw::Palette* Dd(const rePALETTE* p) { return static_cast<ddraw::Palette*>(p->ddPalette); }

// A count of 0 or 1 frees the record in one call, while a count of 3 needs three calls. A record
// whose count was never raised, because its driver palette was never made, is freed on the first
// call.
void PaletteDrop(rePALETTE* p) {
  if (!p) return;
  if (p->refCount > 0) --p->refCount;
  if (p->refCount > 0) return;
  // The driver palette goes with its record, while the driver object exists.
  if (Dd(p) && State().dd) Dd(p)->Release();
  delete p;
}

// Reads the bitmap info header and up to 256 four-byte colour-table entries: 40 + 256 × 4 = 1,068
// bytes. A file shorter than that fails, even when its table is small.
reRESULT PaletteFromFile(rePALETTE** out, const char* file_name) {
  *out = nullptr;
  if (!file_name) return RE_ERR_FILE_OPEN;
  FILE* f = std::fopen(file_name, "rb");
  if (!f) return RE_ERR_FILE_OPEN;
  // The image header and the colour table of a bitmap file: 1,068 bytes from offset 14.
  unsigned char buf[1068];
  size_t got = 0;
  if (std::fseek(f, 14, SEEK_SET) == 0) got = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (got < sizeof buf) return RE_ERR_FILE_SHORT;
  // Little-endian 16-bit bit count, taken from the info header's offset 14.
  uint32_t bit_count = uint32_t(buf[14]) | (uint32_t(buf[15]) << 8);  // file offset 28
  // Above 8 bits per pixel there is no colour table to build a palette from, so the call succeeds
  // with *out left null.
  if (bit_count > 8) return RE_OK;
  rePALETTE* p = NewPaletteRecord();
  *out = p;
  // 8 bits gives 256 entries, 4 gives 16 and 1 gives 2. A count of 0 gives one entry.
  p->entryCount = 1u << bit_count;
  // Entries past entryCount stay zero, so a 16-colour file yields a driver palette whose upper
  // entries are black.
  ddraw::PaletteEntry entries[256] = {};
  for (uint32_t i = 0; i < p->entryCount; ++i) {
    const unsigned char* q = buf + 40 + 4 * i;  // file offset 54: blue, green, red, reserved
    p->colourTable[i][0] = q[0];
    p->colourTable[i][1] = q[1];
    p->colourTable[i][2] = q[2];
    p->colourTable[i][3] = 0;
    // The file stores blue, green, red; the driver entry takes red, green, blue with flags 0.
    entries[i] = ddraw::PaletteEntry{q[2], q[1], q[0], 0};
  }
  ddraw::Palette* dd = nullptr;
  if (!State().dd || State().dd->CreatePalette(entries, &dd) != ddraw::Status::kOk) return RE_ERR_PALETTE_CREATE;
  p->ddPalette = dd;
  p->refCount = 1;
  return RE_OK;
}

}  // namespace rastelle

using namespace rastelle;
using ddraw::Status;

extern "C" {

// Exactly 256 entries are read from the caller. peFlags reach the driver palette but not the
// colour table, whose fourth byte is always 0.
reRESULT _rePaletteCreate(rePALETTE** palette, const PALETTEENTRY* entries) {
  if (!palette) return RE_ERR_BAD_ARGUMENT;
  *palette = nullptr;
  if (!entries) return RE_ERR_BAD_ARGUMENT;
  rePALETTE* p = NewPaletteRecord();
  *palette = p;
  ddraw::PaletteEntry dd_entries[256];
  for (int i = 0; i < 256; ++i) {
    dd_entries[i] = ddraw::PaletteEntry{entries[i].peRed, entries[i].peGreen, entries[i].peBlue, entries[i].peFlags};
    // The colour table mirrors the entries, so bitmaps can be remapped onto
    // a created palette as onto a loaded one.
    p->colourTable[i][0] = entries[i].peBlue;
    p->colourTable[i][1] = entries[i].peGreen;
    p->colourTable[i][2] = entries[i].peRed;
    p->colourTable[i][3] = 0;
  }
  ddraw::Palette* dd = nullptr;
  if (!State().dd || State().dd->CreatePalette(dd_entries, &dd) != Status::kOk) return RE_ERR_PALETTE_CREATE;
  p->ddPalette = dd;
  p->refCount = 1;
  p->entryCount = 256;
  return RE_OK;
}

// Above one reference, the count only drops and the caller's pointer is kept. At one or zero, the
// record is freed and the caller's pointer nulled.
reRESULT _rePaletteDestroy(rePALETTE** palette) {
  if (!palette || !*palette) return RE_OK;
  rePALETTE* p = *palette;
  if (p->refCount > 1) {
    --p->refCount;
    return RE_OK;
  }
  PaletteDrop(p);
  *palette = nullptr;
  return RE_OK;
}

// The entries [first, first + count) that exist among the 256; `count` is
// cut to them (0 when first is past the end).
static reRESULT Entries(rePALETTE* palette, uint32_t first, uint32_t* count, const void* entries) {
  if (!palette || !palette->ddPalette) return RE_ERR_NO_PALETTE;
  if (!entries) return RE_ERR_BAD_ARGUMENT;
  *count = first >= 256 ? 0 : std::min(*count, 256 - first);
  return RE_OK;
}

reRESULT _rePaletteGetPalEntries(rePALETTE* palette, PALETTEENTRY* entries, uint32_t first, uint32_t count) {
  reRESULT rc = Entries(palette, first, &count, entries);
  // An empty range succeeds without calling the driver. The caller's PALETTEENTRY array is handed
  // to the driver as its own entry type.
  if (rc != RE_OK || count == 0) return rc;
  static_cast<ddraw::Palette*>(palette->ddPalette)
      ->GetEntries(first, count, reinterpret_cast<ddraw::PaletteEntry*>(entries));
  return RE_OK;
}

reRESULT _rePaletteSetPalEntries(rePALETTE* palette, const PALETTEENTRY* entries, uint32_t first,
                                 uint32_t count) {
  reRESULT rc = Entries(palette, first, &count, entries);
  // As with reading, a range cut to nothing returns RE_OK without calling the driver.
  if (rc != RE_OK || count == 0) return rc;
  static_cast<ddraw::Palette*>(palette->ddPalette)
      ->SetEntries(first, count, reinterpret_cast<const ddraw::PaletteEntry*>(entries));
  return RE_OK;
}

reRESULT _rePaletteLoadPalFile(rePALETTE** palette, const char* file_name) {
  if (!palette) return RE_ERR_BAD_ARGUMENT;
  return PaletteFromFile(palette, file_name);
}

reRESULT _rePaletteLoadPalRes(rePALETTE** palette, const char*) {
  if (palette) *palette = nullptr;
  return RE_ERR_PALETTE_CREATE;
}

// Checks in order: the selector must be the front buffer, then the format code must be 8 or more,
// then the front buffer must exist.
static reRESULT CheckDisplayPalette(uint32_t selector) {
  if (selector != RE_FRONT_BUFFER) return RE_ERR_SELECTOR;
  if (State().info.format < 8) return RE_ERR_NOT_PALETTIZED;
  if (!State().front) return RE_ERR_NO_FRONT_BUFFER;
  return RE_OK;
}

reRESULT _reDisplaySetPalette(uint32_t selector, rePALETTE* palette) {
  reRESULT rc = CheckDisplayPalette(selector);
  if (rc != RE_OK) return rc;
  if (!palette || !palette->ddPalette) return RE_ERR_PALETTE_ATTACH;
  if (State().front->SetPalette(static_cast<ddraw::Palette*>(palette->ddPalette)) != Status::kOk)
    return RE_ERR_PALETTE_ATTACH;
  return RE_OK;
}

// The record's previous driver palette is released before the front buffer's is fetched. On
// failure the record is left without one. The refCount and colourTable are not touched.
reRESULT _reDisplayGetPalette(uint32_t selector, rePALETTE* palette) {
  reRESULT rc = CheckDisplayPalette(selector);
  if (rc != RE_OK) return rc;
  if (!palette) return RE_ERR_BAD_ARGUMENT;
  if (palette->ddPalette) {
    static_cast<ddraw::Palette*>(palette->ddPalette)->Release();
    palette->ddPalette = nullptr;
  }
  ddraw::Palette* dd = nullptr;
  if (State().front->GetPalette(&dd) != Status::kOk) return RE_ERR_GET_PALETTE;
  palette->ddPalette = dd;
  return RE_OK;
}

}  // extern "C"
