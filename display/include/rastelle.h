/* Rastelle: full-screen 2D display library, flat C interface.
 *
 * This header is the contract between the library and its host: what each
 * function answers and what the host must do in return.
 *
 * State and threads
 *   One display per process, kept in the library's global state: the
 *   enumerated drivers and devices, the selected device, the open video mode
 *   (front, back and depth buffers, the display palette, the library's
 *   full-screen window). Nothing is thread-safe: one thread drives the whole
 *   library. Loading the library enumerates the drivers and makes the
 *   selected driver's object; bitmaps and palettes need only that, a video
 *   mode only for selectors 1, 2 and 4. Unloading releases every driver
 *   object; bitmaps and palettes still alive then are the host's leak.
 *
 * Results
 *   Every function returns a 32-bit result code (RE_OK = 0, list below) and
 *   never anything else; nothing is shown to the user or logged. A null
 *   address where the library must store or read something answers
 *   RE_ERR_BAD_ARGUMENT unless the function says otherwise.
 *   RE_SURFACE_RESTORED (0x0100003C) is not an error and not plain success:
 *   a surface had been lost (every surface is lost when a video mode is
 *   opened or closed) and was restored; its pixels are undefined and must be
 *   drawn again. Whether the operation was done, and whether a lock is then
 *   held, differs per function and is said there: a bitmap lock answering it
 *   IS locked, a display-buffer lock answering it is NOT.
 *
 * Ownership
 *   Handles are addresses of library-owned records; functions that create or
 *   destroy an object take the address of the caller's handle variable and
 *   clear it (the create functions clear it first, so a failed creation
 *   leaves it empty unless said otherwise). What the host creates or loads
 *   it destroys: bitmaps with _reBitmapDestroy, palettes with
 *   _rePaletteDestroy, display records with _reDisplayDestroy. Pointers into
 *   pixels are valid only between a lock and its release. The records'
 *   fields may be read; the library alone writes them.
 *
 * Palette reference counting
 *   A palette record starts with refCount 1 (created or loaded). Each bitmap
 *   that takes it over (_reBitmapRemap, _reBitmapLoad with a target) adds 1;
 *   destroying that bitmap drops 1; _rePaletteDestroy drops 1; the record is
 *   freed when the count reaches 0. _reBitmapRemap does NOT drop the
 *   bitmap's previous palette: its holder does (see _reBitmapRemap).
 *
 * Pixels, colours and keys
 *   COLORREF arguments (fills, clears) are converted to the surface's pixel
 *   format for direct-colour formats (codes below 8: each 8-bit channel cut
 *   to the channel's bit count) and used unchanged, as a raw value, for codes
 *   8 and up (palette indices, and RE_FMT_DISPLAY bitmaps). Colour keys are
 *   always raw pixel values in the bitmap's own format, never converted.
 *   Blits and fills never clip: a rectangle that does not lie wholly inside
 *   its surface fails, and blits copy only between surfaces of the same
 *   pixel layout (no conversion).
 *
 * Calling convention and names: functions have C linkage and are exported
 * under exactly the names below. x86-64 has a single calling convention, so
 * there is no fast-call decoration ("@name@bytes") on this platform, and
 * _reDisplaySetFillMode is a plain C name like all the others.
 *
 * Width of values: integers and codes are 32 bits; handles, pointers and the
 * exported variables are pointer-sized (64 bits on x86-64).
 *
 * The Windows types below are this library's own definitions, with the
 * meaning of their Windows namesakes; no Windows header is involved.
 */
#ifndef RASTELLE_H
#define RASTELLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RASTELLE_API __attribute__((visibility("default")))
#else
#define RASTELLE_API
#endif

/* ---- Windows-style types ------------------------------------------------ */
typedef int32_t BOOL;
typedef uint32_t DWORD;
typedef uint32_t COLORREF; /* 0x00BBGGRR: red in the low byte */
typedef void* HINSTANCE;   /* opaque; the library only stores it */
typedef void* HWND;        /* opaque; the library only stores it */
typedef void* HDC;         /* no device contexts exist on this platform */

#define RGB(r, g, b) ((COLORREF)(((uint32_t)(uint8_t)(r)) | ((uint32_t)(uint8_t)(g) << 8) | ((uint32_t)(uint8_t)(b) << 16)))

typedef struct PALETTEENTRY {
  uint8_t peRed, peGreen, peBlue, peFlags;
} PALETTEENTRY;

typedef uint32_t reRESULT;

/* ---- result codes -------------------------------------------------------- */
#define RE_OK                     0x00000000u
#define RE_SURFACE_RESTORED       0x0100003Cu /* surface was lost and restored; redo the drawing */
#define RE_ERR_MODE_NOT_LISTED    0x81000002u
#define RE_ERR_BUFFER_TOO_SMALL   0x81000005u
#define RE_ERR_BAD_ARGUMENT       0x81000006u
#define RE_ERR_DEVICE_RANGE       0x81000007u
#define RE_ERR_EXCLUSIVE          0x81000008u
#define RE_ERR_DISPLAY_MODE       0x81000009u
#define RE_ERR_CREATE_BUFFERS     0x8100000Au
#define RE_ERR_DEPTH_BUFFER       0x8100000Bu
#define RE_ERR_FILE_OPEN          0x8100000Cu
#define RE_ERR_FILE_SHORT         0x8100000Du
#define RE_ERR_PALETTE_CREATE     0x8100000Eu
#define RE_ERR_NO_FRONT_BUFFER    0x8100000Fu
#define RE_ERR_PALETTE_ATTACH     0x81000010u
#define RE_ERR_LFB_LOCK           0x81000011u
#define RE_ERR_LFB_UNLOCK         0x81000012u
#define RE_ERR_BITMAP_CREATE      0x81000017u
#define RE_ERR_SELECTOR           0x81000019u
#define RE_ERR_FILL               0x8100001Au
#define RE_ERR_BITMAP_LOCK        0x8100001Bu
#define RE_ERR_BITMAP_UNLOCK      0x8100001Cu
#define RE_ERR_BITMAP_TYPE        0x8100001Du
#define RE_ERR_GET_DC             0x8100001Eu
#define RE_ERR_RELEASE_DC         0x8100001Fu
#define RE_ERR_NOT_SUPPORTED      0x81000022u
#define RE_ERR_DISPLAY_FORMAT     0x81000024u
#define RE_ERR_NOT_PALETTIZED     0x8100002Du
#define RE_ERR_GET_PALETTE        0x8100002Eu
#define RE_ERR_NAUGHTY_KIND       0x81000030u
#define RE_ERR_NO_PALETTE         0x8100003Bu
#define RE_WARN_ALREADY_EMPTY     0x41000018u
#define RE_WARN_BLIT_SELECTOR     0x41000019u
#define RE_WARN_BLIT_FAILED       0x4100001Au

/* ---- surface selectors ---------------------------------------------------- */
#define RE_FRONT_BUFFER 1u
#define RE_BACK_BUFFER  2u
#define RE_DEPTH_BUFFER 4u

/* ---- pixel format codes (also bitmap types) ------------------------------ */
#define RE_FMT_A1R5G5B5 1u
#define RE_FMT_R5G5B5   2u  /* the display reports 15 bits */
#define RE_FMT_R5G6B5   3u
#define RE_FMT_A4R4G4B4 4u
#define RE_FMT_R3G3B2   5u  /* bitmaps only */
#define RE_FMT_R8G8B8   6u
#define RE_FMT_A8R8G8B8 7u  /* display only */
#define RE_FMT_PAL8     9u
#define RE_FMT_PAL4     10u
#define RE_FMT_PAL2     11u
#define RE_FMT_PAL1     12u
#define RE_FMT_DISPLAY  13u /* bitmaps only: the front buffer's own format */

/* ---- blit flags, bitmap create flags, colour key kinds, clear bits -------- */
#define RE_BLIT_WAIT       1u
#define RE_BLIT_SRCKEY     2u
#define RE_BLIT_DESTKEY    4u
#define RE_CREATE_TEXTURE  2u   /* bit 1 */
#define RE_CREATE_SYSMEM   4u   /* bit 2 */
#define RE_CREATE_VIDMEM   8u   /* bit 3 */
#define RE_KEY_SOURCE      16u  /* any other kind: destination key */
#define RE_CLEAR_FRONT     1u
#define RE_CLEAR_BACK      2u
#define RE_CLEAR_DEPTH_ONE 8u
#define RE_CLEAR_DEPTH     16u

/* ---- records --------------------------------------------------------------- */
typedef struct rePIXELINFO {
  uint32_t width, height, reserved, pitch, bpp, format;
  uint32_t redMask, redBits, redPos;
  uint32_t greenMask, greenBits, greenPos;
  uint32_t blueMask, blueBits, bluePos;
  uint32_t alphaMask, alphaBits, alphaPos;
} rePIXELINFO;

typedef struct rePALETTE {
  uint8_t colourTable[256][4]; /* blue, green, red, 0 */
  uint32_t entryCount;
  void* ddPalette;             /* library-internal palette object */
  uint32_t reserved;
  uint32_t refCount;
} rePALETTE;

typedef struct reBITMAP {
  void* surface;               /* library-internal surface object */
  uint32_t reserved1, reserved2;
  rePALETTE* palette;
  rePIXELINFO info;
  uint8_t reserved3[16];
  uint8_t ownPalette;          /* 1: palette loaded from the bitmap's own file */
} reBITMAP;

typedef struct reDISPLAYREC* reDISPLAY; /* handle of _reDisplayCreate (unused elsewhere) */

typedef enum reFILLMODE { reFILLMODE_FORCE_32BIT = 0x7FFFFFFF } reFILLMODE;

/* ---- exported variables ------------------------------------------------------ */
/* All null when the library is loaded. The library only stores and passes
 * on the two handles; it never dereferences them. */
RASTELLE_API extern HINSTANCE ghOwnerInstance; /* set by the host before opening video */
RASTELLE_API extern HWND ghOwnerWindow;        /* the host's window: holds the exclusive full-screen mode */
RASTELLE_API extern void* pgLastError;         /* for the host; never written by the library */

/* ---- display device and video mode -------------------------------------------- */
/* Stores a new handle to a small zeroed record that no other function uses;
 * 0. The host destroys it with _reDisplayDestroy. */
RASTELLE_API reRESULT _reDisplayCreate(reDISPLAY* display);
/* Frees the record (if any) and clears the handle; 0, also for a null address. */
RASTELLE_API reRESULT _reDisplayDestroy(reDISPLAY* display);
/* Stores the number of devices (pairs of a driver and one of its renderers)
 * when count is not null; 0. The emulation driver is always among them. */
RASTELLE_API reRESULT _reDisplayGetNumDevices(uint32_t* count);
/* Selects a device by its flat index (the devices of driver 0, then those of
 * driver 1, ...); index 0 always selects driver 0, device 0, even with no
 * device at all. 0, or RE_ERR_DEVICE_RANGE. The selection decides the mode
 * list of _reDisplayQueryVideoMode and the driver of the next
 * _reDisplayOpenVideo; an open video mode keeps its driver until closed. */
RASTELLE_API reRESULT _reDisplaySetDevice(uint32_t index);
/* Writes "[<driver description>] <device description>": RE_ERR_DEVICE_RANGE
 * for an index at or above the count, RE_ERR_BAD_ARGUMENT for a null buffer,
 * RE_ERR_BUFFER_TOO_SMALL (buffer untouched) when size is below the text's
 * length. Otherwise at most size bytes are written: a buffer of exactly the
 * text's length gets NO terminating zero, so the host passes one byte more
 * than the longest name it expects or terminates the text itself. */
RASTELLE_API reRESULT _reDisplayGetDeviceName(uint32_t index, char* buffer, uint32_t size);
/* 0 when the selected driver lists width x height at bpp (15 for 5-5-5),
 * else RE_ERR_MODE_NOT_LISTED. */
RASTELLE_API reRESULT _reDisplayQueryVideoMode(uint32_t width, uint32_t height, uint32_t bpp);
/* Opens a full-screen mode on the selected driver, for ghOwnerWindow, with
 * buffers - 1 back buffers (buffers >= 1) and, when depth is not 0, a 16-bit
 * depth buffer. An open mode is closed first (with its one-second wait).
 * Answers RE_ERR_EXCLUSIVE (full-screen access refused),
 * RE_ERR_BAD_ARGUMENT (buffers < 1; nothing else happens),
 * RE_ERR_DISPLAY_MODE, RE_ERR_CREATE_BUFFERS, RE_ERR_DEPTH_BUFFER or
 * RE_ERR_DISPLAY_FORMAT (a layout without a format code, e.g. 32 bits without
 * alpha); after each of these except RE_ERR_BAD_ARGUMENT the video mode is
 * closed again and the earlier display mode restored. On 0 the front
 * buffer's description is in effect for type-13 bitmaps and colour
 * conversion; at 8 bits or fewer a display palette of 256 black entries is
 * attached; with 3 buffers the chain has been flipped once. Opening loses
 * every surface that exists, bitmaps included (see RE_SURFACE_RESTORED).
 * The host closes the mode with _reDisplayCloseVideo. */
RASTELLE_API reRESULT _reDisplayOpenVideo(uint32_t width, uint32_t height, uint32_t bpp, uint32_t buffers,
                                          uint32_t depth);
/* Waits one second, restores the display mode of before the opening,
 * releases the buffers and the display palette and destroys the library's
 * window; 0, also when nothing is open. Pointers and objects of the buffers
 * (locks, _reDisplayGetNaughtyData kinds 0 and 1) are invalid afterwards. */
RASTELLE_API reRESULT _reDisplayCloseVideo(void);
/* Fills whole buffers: what bit 1 the front buffer with front, bit 2 the
 * back buffer with back, bit 16 the depth buffer with depth (COLORREFs,
 * converted), bit 8 the depth buffer with the bits of 1.0f (outcome ignored);
 * depth bits without a depth buffer are skipped. RE_ERR_NO_FRONT_BUFFER when
 * bits 1 or 2 are asked without an open mode. A lost buffer restores the
 * front chain and answers RE_SURFACE_RESTORED (the fill was not done: clear
 * again) or RE_ERR_FILL; a locked buffer answers RE_ERR_FILL. The fifth
 * argument is ignored. */
RASTELLE_API reRESULT _reDisplayClearBuffer(uint32_t what, COLORREF front, COLORREF back, COLORREF depth,
                                            uint32_t ignored);
/* Shows the next buffer (with 3 buffers the back buffer is the explicit
 * target). RE_ERR_NO_FRONT_BUFFER without an open mode; a lost chain is
 * restored: RE_SURFACE_RESTORED (nothing shown: draw again) or
 * RE_ERR_BAD_ARGUMENT when the restore fails. Any other outcome answers 0,
 * also a flip that did not happen because a buffer is still locked: the
 * host releases its locks before swapping. */
RASTELLE_API reRESULT _reDisplaySwapBuffers(void);
/* Makes the desktop's surface visible; 0. */
RASTELLE_API reRESULT _reDisplayFlipToGDI(void);
/* Waits for the next 1/60 s boundary (there is no vertical blank to wait
 * for on this platform); 0. */
RASTELLE_API reRESULT _reDisplayWaitTOF(void);
/* Stores a library-internal object: kind 0 the back buffer, 1 the front
 * buffer (both null without an open mode, and invalid after closing),
 * 2 the selected driver's object. Each driver's object is made once and
 * stays valid until the library is unloaded, whatever device is selected
 * later. Other kinds RE_ERR_NAUGHTY_KIND. The objects are opaque: the host
 * neither releases nor frees them. */
RASTELLE_API reRESULT _reDisplayGetNaughtyData(void** object, uint32_t kind);

/* ---- frame-buffer access ---------------------------------------------------------- */
/* Locks a whole display buffer (selector 1, 2 or 4) and stores its first
 * byte and pitch. 0: LOCKED; the host releases it with the matching Release
 * function before filling, blitting or swapping that buffer (they fail
 * while it is locked). RE_SURFACE_RESTORED: the buffer had been lost and
 * was restored; it is NOT locked and nothing was stored: draw again, do not
 * release. RE_ERR_LFB_LOCK: a selector without a buffer, a buffer already
 * locked, or a failed restore. The read and write forms are the same. */
RASTELLE_API reRESULT _reDisplayGetLFBReadPtr(uint32_t selector, void** bits, int32_t* pitch);
RASTELLE_API reRESULT _reDisplayGetLFBWritePtr(uint32_t selector, void** bits, int32_t* pitch);
/* Unlocks a display buffer: 0 (always for selector 0), or RE_ERR_LFB_UNLOCK
 * for a buffer that is not locked or a selector without a buffer. The
 * second argument is ignored. */
RASTELLE_API reRESULT _reDisplayReleaseLFBReadPtr(uint32_t selector, void* ignored);
RASTELLE_API reRESULT _reDisplayReleaseLFBWritePtr(uint32_t selector, void* ignored);
/* There are no device contexts on this platform: selector 0 answers 0 and
 * stores nothing, every other selector RE_ERR_GET_DC / RE_ERR_RELEASE_DC. */
RASTELLE_API reRESULT _reDisplayGetLFBDC(uint32_t selector, HDC* dc);
RASTELLE_API reRESULT _reDisplayReleaseLFBDC(uint32_t selector, HDC dc);
/* Copies the source buffer's rectangle (0, 0, destination width,
 * destination height) to (0, 0) of the destination; flags are blit flags.
 * RE_WARN_BLIT_SELECTOR for a selector without a buffer; RE_WARN_BLIT_FAILED
 * for any failure (lost or locked buffer, a source smaller than the
 * destination, different layouts); nothing is restored here. */
RASTELLE_API reRESULT _reDisplayCopyLFBtoLFB(uint32_t dest_selector, uint32_t source_selector, uint32_t flags);

/* ---- bitmaps ----------------------------------------------------------------------- */
/* Creates an off-screen bitmap of width x height (each 1 to 2,047) of a
 * pixel format code (1 to 6, 9 to 12; 13: the open mode's own format).
 * Answers RE_ERR_BITMAP_TYPE for other types, RE_ERR_NO_FRONT_BUFFER for
 * type 13 without an open mode, RE_ERR_BITMAP_CREATE for a size out of range
 * or a failed creation; the handle is then empty. create_flags bits 1 to 3
 * (texture, system memory, video memory) are accepted; every bitmap lives in
 * system memory. A palettized bitmap starts without palette. On 0 the host
 * owns the bitmap and destroys it with _reBitmapDestroy. */
RASTELLE_API reRESULT _reBitmapCreate(reBITMAP** bitmap, int32_t width, int32_t height, uint32_t type,
                                      uint32_t create_flags);
/* Releases the surface, drops one reference of the bitmap's palette, frees
 * the record and clears the handle; RE_WARN_ALREADY_EMPTY for a null or empty
 * handle. */
RASTELLE_API reRESULT _reBitmapDestroy(reBITMAP** bitmap);
/* Locks the whole bitmap and stores its first byte and pitch. 0: locked.
 * RE_SURFACE_RESTORED: the bitmap had been lost, was restored and IS LOCKED
 * (pixels undefined): draw it again, then release. RE_ERR_BITMAP_LOCK: no
 * surface, already locked, or a failed restore; nothing locked. The host
 * releases every successful lock (0 or RE_SURFACE_RESTORED) with the
 * matching Release function; fills and blits fail while it is locked. */
RASTELLE_API reRESULT _reBitmapGetReadPtr(reBITMAP* bitmap, void** bits, int32_t* pitch);
RASTELLE_API reRESULT _reBitmapGetWritePtr(reBITMAP* bitmap, void** bits, int32_t* pitch);
/* Unlocks: 0 (also for a bitmap without surface), RE_ERR_BITMAP_UNLOCK when
 * it is not locked. The second argument is ignored. */
RASTELLE_API reRESULT _reBitmapReleaseReadPtr(reBITMAP* bitmap, void* ignored);
RASTELLE_API reRESULT _reBitmapReleaseWritePtr(reBITMAP* bitmap, void* ignored);
/* Fills the rectangle (x, y, x + width, y + height) with the colour
 * (converted as described at the top). 0 (also for a bitmap without
 * surface); RE_ERR_FILL for a rectangle not wholly inside (no clipping) or a
 * locked bitmap; a lost bitmap is restored: RE_SURFACE_RESTORED (not filled)
 * or RE_ERR_FILL. */
RASTELLE_API reRESULT _reBitmapClear(reBITMAP* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                                     COLORREF colour);
/* Copies the source rectangle (source_x, source_y, + width, + height) to
 * (x, y) of a display buffer (selector 1, 2 or 4) or of another bitmap.
 * Blit flags: bit 0 wait, bit 1 leave out the pixels equal to the source's
 * source key, bit 2 write only where the destination holds its destination
 * key (a flag whose key was never set copies every pixel). Blits never clip
 * and never convert: both rectangles must lie wholly inside their surfaces
 * and both surfaces must have the same pixel layout, else
 * RE_WARN_BLIT_FAILED. RE_WARN_BLIT_SELECTOR for a selector without a
 * buffer; RE_WARN_BLIT_FAILED also for a destination bitmap without surface
 * or a locked surface. A lost surface restores the source, then the
 * destination: RE_SURFACE_RESTORED (the blit was not done) or
 * RE_WARN_BLIT_FAILED. */
RASTELLE_API reRESULT _reBitmapBlitToLFB(reBITMAP* source, uint32_t dest_selector, int32_t x, int32_t y,
                                         int32_t source_x, int32_t source_y, int32_t width, int32_t height,
                                         uint32_t flags);
RASTELLE_API reRESULT _reBitmapBlitToBitmap(reBITMAP* dest, int32_t x, int32_t y, reBITMAP* source,
                                            int32_t source_x, int32_t source_y, int32_t width, int32_t height,
                                            uint32_t flags);
/* Sets the source key (kind RE_KEY_SOURCE, 16) or the destination key (any
 * other kind). The key is a raw pixel value in the bitmap's own format (a
 * 5-6-5 bitmap's magenta is 0xF81F, not RGB(255, 0, 255)); bits beyond the
 * format's pixel size are ignored. 0. */
RASTELLE_API reRESULT _reBitmapSetColourKey(reBITMAP* bitmap, uint32_t key, uint32_t kind);
/* Stores that key's raw value, 0 for a key never set; 0. */
RASTELLE_API reRESULT _reBitmapGetColourKey(reBITMAP* bitmap, uint32_t* key, uint32_t kind);
/* Loads a Windows bitmap file: 8 bits give type 9 with the file's own
 * palette (ownPalette 1, refCount 1), 16 bits type 2 (5-5-5) or, with 5-6-5
 * bit fields, type 3, 24 bits type 6; other depths RE_ERR_BITMAP_TYPE.
 * RE_ERR_FILE_OPEN (no file), RE_ERR_FILE_SHORT (short or unreadable file),
 * RE_ERR_BITMAP_CREATE (larger than 2,047) and the errors of the steps below
 * leave the handle empty and nothing allocated. With a target palette the
 * bitmap is remapped onto it (its errors are returned, e.g.
 * RE_ERR_NOT_PALETTIZED for a 24-bit file) and the loader then releases the
 * own palette it made: the bitmap holds only the target, one reference. */
RASTELLE_API reRESULT _reBitmapLoad(reBITMAP** bitmap, const char* file_name, uint32_t create_flags,
                                    rePALETTE* target_palette);
/* Loads a raw pixel file: a 12-byte header that is not read, then height
 * rows of width pixels without padding. Types 2 and 3 (2 bytes a pixel), 6
 * (3) and 9 (1; without palette); other types RE_ERR_BAD_ARGUMENT.
 * RE_ERR_FILE_OPEN, RE_ERR_FILE_SHORT (also for a file shorter than the
 * pixels, refused before anything is made) and the errors of
 * _reBitmapCreate. */
RASTELLE_API reRESULT _reBitmapLoadRaw(reBITMAP** bitmap, const char* file_name, int32_t width, int32_t height,
                                       uint32_t type, uint32_t create_flags);
/* Remaps a palettized bitmap onto a target palette: every entry of the
 * bitmap's palette goes to the target entry nearest in colour (by the two
 * records' colour tables; a tie with the best so far takes the later entry
 * and ends that search), and every pixel follows. RE_ERR_NO_PALETTE for a
 * null target or a bitmap without palette, RE_ERR_NOT_PALETTIZED for a
 * direct-colour bitmap, RE_ERR_BITMAP_LOCK / RE_ERR_BITMAP_UNLOCK.
 * On 0 the bitmap's palette is the target (refCount + 1, ownPalette 0).
 * The previous palette is NOT released: its holder releases it. A host that
 * remaps a loaded bitmap keeps its own palette's handle (bitmap->palette)
 * before the remap and calls _rePaletteDestroy on it afterwards; a palette
 * the bitmap took over by an earlier remap keeps that reference, which the
 * host drops with one more _rePaletteDestroy. The kept handle stays valid
 * until then. */
RASTELLE_API reRESULT _reBitmapRemap(reBITMAP* bitmap, rePALETTE* target_palette);

/* ---- palettes ------------------------------------------------------------------------ */
/* Creates a palette of 256 entries (refCount 1, entryCount 256; the colour
 * table is filled from the entries, so bitmaps can be remapped onto it).
 * RE_ERR_BAD_ARGUMENT for a null entry array (handle empty);
 * RE_ERR_PALETTE_CREATE when the driver palette cannot be made: the handle
 * then holds a record without driver palette, which the host destroys too. */
RASTELLE_API reRESULT _rePaletteCreate(rePALETTE** palette, const PALETTEENTRY* entries256);
/* Drops one reference (see the top). While references remain the handle is
 * left as it is; at the last one the record is freed and the handle
 * cleared. 0, also for a null or empty handle. */
RASTELLE_API reRESULT _rePaletteDestroy(rePALETTE** palette);
/* Read or write count entries from the first index on, into or from
 * entries[0 ...]. Only entries that exist are touched: the count is cut at
 * entry 255 and nothing is touched when first is 256 or more; the answer is
 * 0 all the same. RE_ERR_NO_PALETTE for a null handle or a record without
 * driver palette, RE_ERR_BAD_ARGUMENT for a null array. Writing leaves the
 * colour table (used by remapping) as it was. */
RASTELLE_API reRESULT _rePaletteGetPalEntries(rePALETTE* palette, PALETTEENTRY* entries, uint32_t first,
                                              uint32_t count);
RASTELLE_API reRESULT _rePaletteSetPalEntries(rePALETTE* palette, const PALETTEENTRY* entries, uint32_t first,
                                              uint32_t count);
/* Loads the colour table of a Windows bitmap file (it must hold at least
 * 1,082 bytes): entryCount is 2 to the file's bit count, the other driver
 * entries black. RE_ERR_FILE_OPEN, RE_ERR_FILE_SHORT (handle empty); a file
 * of more than 8 bits answers 0 with the handle EMPTY; RE_ERR_PALETTE_CREATE
 * leaves a record without driver palette in the handle (destroy it). */
RASTELLE_API reRESULT _rePaletteLoadPalFile(rePALETTE** palette, const char* file_name);
/* There are no resources: clears the handle and answers RE_ERR_PALETTE_CREATE. */
RASTELLE_API reRESULT _rePaletteLoadPalRes(rePALETTE** palette, const char* resource_name);
/* Attaches the palette to the front buffer of a palettized mode: selector
 * other than 1 RE_ERR_SELECTOR, a direct-colour mode or no mode
 * RE_ERR_NOT_PALETTIZED, no front buffer RE_ERR_NO_FRONT_BUFFER, a null
 * palette or a failed attach RE_ERR_PALETTE_ATTACH. The record stays the
 * host's and gains no reference; the front buffer holds the driver palette
 * itself, so destroying the record does not change the display. */
RASTELLE_API reRESULT _reDisplaySetPalette(uint32_t selector, rePALETTE* palette);
/* Puts the front buffer's driver palette into the record (replacing and
 * releasing the one it held): the same checks, then RE_ERR_BAD_ARGUMENT for
 * a null record, RE_ERR_GET_PALETTE on failure. entryCount, colour table and
 * refCount stay as they were. */
RASTELLE_API reRESULT _reDisplayGetPalette(uint32_t selector, rePALETTE* palette);

/* ---- exports that only answer RE_ERR_NOT_SUPPORTED ------------------------------------ */
/* Their arguments are accepted and ignored; uintptr_t takes integers and
 * pointers alike. They do nothing else, whatever the state. */
RASTELLE_API reRESULT _reDisplayAddState(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reDisplayDrawIndexedTri(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reDisplayDrawNativeTri(uintptr_t);
RASTELLE_API reRESULT _reDisplayDrawTri(uintptr_t);
RASTELLE_API reRESULT _reDisplayEndFrame(void);
RASTELLE_API reRESULT _reDisplayHWAcc3D(void);
RASTELLE_API reRESULT _reDisplayHWAccBlit(void);
RASTELLE_API reRESULT _reDisplayInitFrame(uintptr_t);
RASTELLE_API reRESULT _reDisplayRemoveState(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reDisplayRenderFrame(uintptr_t);
RASTELLE_API reRESULT _reDisplayStartFrame(void);
RASTELLE_API reRESULT _reDisplaySetViewport(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API uint32_t _reDisplaySetFillMode(reFILLMODE mode);
RASTELLE_API reRESULT _reStateActivate(uintptr_t);
RASTELLE_API reRESULT _reStateAddIndexedTri(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateAddTri(uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateCreate(uintptr_t);
RASTELLE_API reRESULT _reStateDestroy(uintptr_t);
RASTELLE_API reRESULT _reStateInit(uintptr_t);
RASTELLE_API reRESULT _reStateSetAlpha(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetCalcScreenCoords(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetClipRect(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetColour(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetCullMode(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetDepthBufferMode(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetFOV(uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetGlobalPointList(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetRenderMode(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetSoftwareClip(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reStateSetTexture(uintptr_t, uintptr_t, uintptr_t);
RASTELLE_API reRESULT _reBitmapLoadToLFB(uintptr_t, uintptr_t);
RASTELLE_API reRESULT _rePaletteCreate332Pal(uintptr_t);

#ifdef __cplusplus
}
#endif

#endif /* RASTELLE_H */
