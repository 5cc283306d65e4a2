// Where the framework gets its bytes: the process-wide resource settings
// (module, skin folder, skin zip), the index of image and document paths by
// id, and the loading and decoding of images.
//
// The settings are written once at start-up, before the first window, on
// the UI thread, and only read afterwards; they are not locked.
//
// Sources, first that applies:
//   a resource type given   the module's resource of that type and number
//                           (the module is an ELF file with our resource
//                           bundle; without one, the running executable)
//   a skin zip set          the zip entry with the name ("\" read as "/",
//                           found ignoring case), read by minizip from the
//                           zip held in memory
//   otherwise               skin folder + name
//   and for images, failing those, the name opened as a plain path.
// Images are decoded by stb_image (PNG, JPEG, BMP) to 8-bit RGBA and
// stored premultiplied in a gdi::Bitmap.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/resources/resources.h"
#include "uikit/ui_base.h"

namespace UiKit {

// One loaded image.
struct ImageRecord {
  platform::gdi::Bitmap bitmap;  // premultiplied ARGB, top-down
  int width = 0, height = 0;
  bool alpha = false;  // some pixel is not fully opaque
  std::wstring restype;
  Color mask = 0;
};

// The module whose resources images and documents are read from.
struct ModuleInstance {
  std::string path;                                         // the module's file
  std::shared_ptr<const platform::ResourceBundle> bundle;   // its resources (null: read from `path`)
};

// ---- process-wide settings -------------------------------------------------------------
void SetModuleInstance(ModuleInstance module);
const ModuleInstance* GetModuleInstance();  // null when none was set
// The folder part of the module's path, up to and including the last "/"
// (empty without a module).
std::string ModuleFolder();
void SetSkinFolder(std::wstring_view folder);
const std::wstring& GetSkinFolder();
// Opens the zip held in `bytes` (which must stay readable for the rest of
// the process). Nothing happens when a zip is already set: the first stays.
// The zip name becomes "membuffer" even when the bytes are not a zip; every
// read from it then fails with "Error opening zip file".
void SetSkinZipMemory(const uint8_t* bytes, size_t size, std::wstring_view password = {});
const std::wstring& GetSkinZipName();
bool HasSkinZip();
// Tests only: forgets the zip, the folder and the module.
void ResetResourceSettingsForTesting();

// A resource of the module (or the running executable without one).
std::optional<std::vector<uint8_t>> LoadModuleResource(std::wstring_view type, uint32_t id);

// Reads a skin document's bytes (zip, else skin folder), 1 to 4,194,304
// bytes. On failure *error gets the reader's message ("Error opening file",
// "File is empty", "File too large", "Could not read file"; for zip entries
// "Error opening zip file", "Could not find ziped file", "Could not unzip
// file", "File is empty", "File too large").
bool ReadSkinDocument(std::wstring_view name, std::vector<uint8_t>* bytes, std::string* error);

// Loads and decodes an image: `name` is a resource number when `restype` is
// given, otherwise a skin file name. Null when nothing loads or decodes.
std::unique_ptr<ImageRecord> LoadSkinImage(std::wstring_view name, std::wstring_view restype, Color mask);
// The decoding step alone: bytes to a premultiplied record, the mask colour
// made transparent (mask 0: none).
std::unique_ptr<ImageRecord> DecodeSkinImage(const uint8_t* bytes, size_t size, Color mask);

// ---- the index of paths by id --------------------------------------------------------------
class SkinResourceIndex {
 public:
  static SkinResourceIndex& Get();

  // Reads an index document: a resource number (with `restype`), XML text
  // beginning with "<", or a skin file name. Childless "Image" and "Xml"
  // elements with "id" and "path" (names in any case) add id -> path; an id
  // already present keeps its first path.
  bool LoadIndex(std::wstring_view name_or_text, std::wstring_view restype = {});
  std::optional<std::wstring> ImagePath(std::wstring_view id) const;
  std::optional<std::wstring> DocumentPath(std::wstring_view id) const;
  // The text of a key: the text map, else the key itself.
  std::wstring Text(std::wstring_view key) const;
  void Clear();

 private:
  std::map<std::wstring, std::wstring, std::less<>> images_, documents_, texts_;
};

}  // namespace UiKit
