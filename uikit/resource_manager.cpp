/*
 * Keeps the process-wide resource settings in one heap object that is built on first use and never
 * freed, and reads bytes from the sources those settings name: a module's resource bundle, a zip
 * held in memory and read by minizip through the callbacks below, or a file under the skin folder.
 * Documents and images both go through ReadZipEntry or ReadWholeFile, which check the size before
 * allocating and report failures as small result codes; ReadSkinDocument turns those codes into
 * messages. Image bytes are then decoded by stb_image into premultiplied pixels in a gdi::Bitmap.
 * SkinResourceIndex parses index documents into id-to-path maps that later lookups read.
 */
#include "uikit/resource_manager.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/skin_markup.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace UiKit {

namespace {

// Images larger than this are refused before decoding.
constexpr int kMaxImageSide = 8192;
// Zip entries read for images are refused above this size.
constexpr uint64_t kMaxImageBytes = 64ull << 20;

// ---- a zip held in memory, through minizip's I/O callbacks --------------------------

struct MemoryStream {
  // The bytes are not owned. `pos` stays within 0..size: ZipSeek refuses targets past the end, and
  // ZipRead never advances beyond the bytes that remain.
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

// minizip passes the opaque pointer set in SetSkinZipMemory. Each open gets its own cursor,
// starting at 0 over the same bytes and freed in ZipClose, so the stream kept in the settings is
// never moved.
voidpf ZipOpen(voidpf opaque, const void*, int) {
  auto* src = static_cast<MemoryStream*>(opaque);
  return new MemoryStream{src->data, src->size, 0};
}
uLong ZipRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<MemoryStream*>(stream);
  // The inner min guards against pos > size. For example, with size 100, pos 90 and a request of
  // 32, 10 bytes are copied and pos becomes 100.
  uint64_t n = std::min<uint64_t>(size, s->size - std::min(s->pos, s->size));
  if (n) std::memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return static_cast<uLong>(n);
}
// Writes always report 0 bytes; the zip is only read.
uLong ZipWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZipTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->pos; }
long ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  // Any origin other than SET or CUR counts from the end. With size 100, SEEK_END with offset 0
  // lands at 100, and any positive offset is refused with -1, leaving pos unchanged.
  uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos : s->size;
  uint64_t next = base + offset;
  if (next > s->size) return -1;
  s->pos = next;
  return 0;
}
int ZipClose(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}
// Always reports no error.
int ZipError(voidpf, voidpf) { return 0; }

// `zip_source` holds the caller's pointer and size, and its address is the opaque value handed to
// minizip. `zip_name` doubles as the once-only flag for setting a zip.
struct Settings {
  std::optional<ModuleInstance> module;
  std::shared_ptr<const platform::ResourceBundle> module_bundle;  // read from module.path
  std::wstring skin_folder;
  std::wstring zip_name;
  std::string zip_password;
  MemoryStream zip_source;
  unzFile zip = nullptr;
};

Settings& S() {
  static Settings* s = new Settings;  // lives to the end of the process
  return *s;
}

// Zip entries use "/" separators, so backslashes in skin names are turned into slashes before the
// UTF-8 conversion: "img\a.png" looks up "img/a.png".
std::string ZipEntryName(std::wstring_view name) {
  std::wstring n(name);
  std::replace(n.begin(), n.end(), L'\\', L'/');
  return platform::WideToUtf8String(n);
}

enum class ZipResult { kOk, kNoZip, kNotFound, kReadFailed, kEmpty, kTooLarge };

// Checks the entry's declared uncompressed size against `limit` before allocating, opens it with
// the password only when one is set, then reads until the buffer is full. A negative return, or an
// end of data before the buffer is full, gives kReadFailed; `out` may then hold partial bytes.
ZipResult ReadZipEntry(std::wstring_view name, uint64_t limit, std::vector<uint8_t>* out) {
  Settings& s = S();
  if (!s.zip) return ZipResult::kNoZip;
  if (unzLocateFile(s.zip, ZipEntryName(name).c_str(), 2 /* ignore case */) != UNZ_OK) return ZipResult::kNotFound;
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(s.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return ZipResult::kReadFailed;
  }
  // Emptiness is checked before the limit, so a zero-byte entry is always kEmpty.
  if (info.uncompressed_size == 0) return ZipResult::kEmpty;
  if (info.uncompressed_size > limit) return ZipResult::kTooLarge;
  int rc = s.zip_password.empty() ? unzOpenCurrentFile(s.zip)
                                  : unzOpenCurrentFilePassword(s.zip, s.zip_password.c_str());
  if (rc != UNZ_OK) return ZipResult::kReadFailed;
  out->assign(static_cast<size_t>(info.uncompressed_size), 0);
  size_t got = 0;
  bool ok = true;
  while (got < out->size()) {
    // The count passed to minizip is unsigned, so each call asks for at most 1 MiB; a 3 MiB entry
    // takes three calls.
    int n = unzReadCurrentFile(s.zip, out->data() + got, static_cast<unsigned>(std::min<size_t>(out->size() - got, 1 << 20)));
    if (n < 0) {
      ok = false;
      break;
    }
    // Zero means the entry ended. If that happens before the buffer is full, the size comparison
    // below reports kReadFailed.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Closing checks the CRC of what was read.
  if (unzCloseCurrentFile(s.zip) != UNZ_OK) ok = false;
  if (!ok || got != out->size()) return ZipResult::kReadFailed;
  return ZipResult::kOk;
}

enum class FileResult { kOk, kOpenFailed, kEmpty, kTooLarge, kReadFailed };

// Opens at the end (ios::ate) so tellg gives the size. The size is checked for failure, emptiness
// and the limit before allocating; then the stream rewinds and reads everything in one call.
FileResult ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return FileResult::kOpenFailed;
  std::streamoff size = in.tellg();
  if (size < 0) return FileResult::kReadFailed;
  if (size == 0) return FileResult::kEmpty;
  if (static_cast<uint64_t>(size) > limit) return FileResult::kTooLarge;
  out->assign(static_cast<size_t>(size), 0);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(out->data()), size)) return FileResult::kReadFailed;
  return FileResult::kOk;
}

// Plain concatenation with no separator added: folder "skin/" plus "a.png" gives "skin/a.png".
std::string SkinFolderPath(std::wstring_view name) { return platform::WideToUtf8String(S().skin_folder + std::wstring(name)); }

std::optional<uint32_t> ResourceNumber(std::wstring_view name) {
  // Only names whose first character is an ASCII digit are numbers. An empty name or any other
  // first character gives nullopt.
  if (name.empty() || name[0] < L'0' || name[0] > L'9') return std::nullopt;
  return static_cast<uint32_t>(ParseInt(name));
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

void SetModuleInstance(ModuleInstance module) {
  // A bundle passed with the module is used as it is. Otherwise one is read from the module's
  // file, unless that file is the running executable, whose resources LoadModuleResource reaches
  // through platform::LoadResource. If reading fails, the bundle stays null.
  Settings& s = S();
  s.module_bundle = module.bundle;
  if (!s.module_bundle && !module.path.empty() && module.path != platform::OwnExecutablePath()) {
    if (auto bundle = platform::ReadBundleFromFile(module.path)) {
      s.module_bundle = std::make_shared<const platform::ResourceBundle>(std::move(*bundle));
    }
  }
  // Moved last because `module.bundle` and `module.path` are read above.
  s.module = std::move(module);
}

const ModuleInstance* GetModuleInstance() { return S().module ? &*S().module : nullptr; }

std::string ModuleFolder() {
  const ModuleInstance* m = GetModuleInstance();
  if (!m) return {};
  size_t slash = m->path.rfind('/');
  return slash == std::string::npos ? std::string() : m->path.substr(0, slash + 1);
}

void SetSkinFolder(std::wstring_view folder) { S().skin_folder = folder; }
const std::wstring& GetSkinFolder() { return S().skin_folder; }

void SetSkinZipMemory(const uint8_t* bytes, size_t size, std::wstring_view password) {
  Settings& s = S();
  // Once the name is set, every later call returns here, even when the first call's bytes were
  // null or not a zip.
  if (s.zip_name == L"membuffer") return;
  s.zip_name = L"membuffer";
  // minizip takes the password as a narrow C string.
  s.zip_password = platform::WideToAnsi(password);
  s.zip_source = MemoryStream{bytes, size, 0};
  zlib_filefunc64_def io{};
  io.zopen64_file = ZipOpen;
  io.zread_file = ZipRead;
  io.zwrite_file = ZipWrite;
  io.ztell64_file = ZipTell;
  io.zseek64_file = ZipSeek;
  io.zclose_file = ZipClose;
  io.zerror_file = ZipError;
  // ZipOpen copies the data and size from `zip_source` into a fresh stream, so `zip_source` itself
  // only needs to keep the caller's pointer.
  io.opaque = &s.zip_source;
  // Null or empty bytes leave `zip` null while the name stays set. HasSkinZip is then true, and
  // ReadZipEntry answers kNoZip.
  s.zip = bytes && size ? unzOpen2_64("membuffer", &io) : nullptr;
}

const std::wstring& GetSkinZipName() { return S().zip_name; }
bool HasSkinZip() { return !S().zip_name.empty(); }

void ResetResourceSettingsForTesting() {
  Settings& s = S();
  // Closing the handle and clearing the name lets the next SetSkinZipMemory call take effect
  // again.
  if (s.zip) unzClose(s.zip);
  s.zip = nullptr;
  s.zip_name.clear();
  s.zip_password.clear();
  s.skin_folder.clear();
  s.module.reset();
  s.module_bundle.reset();
}

std::optional<std::vector<uint8_t>> LoadModuleResource(std::wstring_view type, uint32_t id) {
  std::string t = platform::WideToUtf8String(type);
  const Settings& s = S();
  // When a bundle is set, the lookup stays in it; a missing id gives nullopt without falling back
  // to the executable's resources.
  if (s.module_bundle) {
    const platform::Resource* r = s.module_bundle->Find(t, id);
    if (!r) return std::nullopt;
    return r->data;
  }
  return platform::LoadResource(t, id);
}

bool ReadSkinDocument(std::wstring_view name, std::vector<uint8_t>* bytes, std::string* error) {
  // When a zip is set, it is the only source tried. A missing entry is an error and does not lead
  // to the skin folder.
  if (HasSkinZip()) {
    switch (ReadZipEntry(name, CSkinMarkup::kMaxFileBytes, bytes)) {
      case ZipResult::kOk: return true;
      case ZipResult::kNoZip: *error = "Error opening zip file"; return false;
      case ZipResult::kNotFound: *error = "Could not find ziped file"; return false;
      case ZipResult::kEmpty: *error = "File is empty"; return false;
      case ZipResult::kTooLarge: *error = "File too large"; return false;
      case ZipResult::kReadFailed: *error = "Could not unzip file"; return false;
    }
  }
  switch (ReadWholeFile(SkinFolderPath(name), CSkinMarkup::kMaxFileBytes, bytes)) {
    case FileResult::kOk: return true;
    case FileResult::kOpenFailed: *error = "Error opening file"; return false;
    case FileResult::kEmpty: *error = "File is empty"; return false;
    case FileResult::kTooLarge: *error = "File too large"; return false;
    case FileResult::kReadFailed: *error = "Could not read file"; return false;
  }
  // Reached only for a value outside the enum.
  return false;
}

// ---- images -------------------------------------------------------------------------------------

std::unique_ptr<ImageRecord> DecodeSkinImage(const uint8_t* bytes, size_t size, Color mask) {
  // The byte limit also keeps the int cast for stb_image in range. The header's width and height
  // are then checked through stbi_info_from_memory, so an oversized image is refused without
  // decoding its pixels.
  if (!bytes || size == 0 || size > kMaxImageBytes) return nullptr;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &channels)) return nullptr;
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return nullptr;
  // Requesting 4 channels makes stb_image expand every format to RGBA; `channels` then holds the
  // file's own count.
  unsigned char* rgba = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
  if (!rgba) return nullptr;
  auto record = std::make_unique<ImageRecord>();
  record->bitmap = platform::gdi::Bitmap(w, h);
  if (!record->bitmap.valid()) {
    stbi_image_free(rgba);
    return nullptr;
  }
  record->width = w;
  record->height = h;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = record->bitmap.Row(y);
    const unsigned char* src = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int x = 0; x < w; ++x, src += 4) {
      uint32_t r = src[0], g = src[1], b = src[2], a = src[3];
      // Colour channels are premultiplied with integer division; for example, r 200 with a 128
      // gives 200*128/255 = 100. Fully opaque pixels skip this step.
      if (a != 255) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
        record->alpha = true;
      }
      uint32_t pixel = a << 24 | r << 16 | g << 8 | b;
      // The mask is compared with the finished premultiplied ARGB value, alpha byte included. For
      // example, mask 0xFFFF00FF clears opaque magenta, while a half-transparent magenta pixel is
      // kept.
      if (mask != 0 && pixel == mask) {
        pixel = 0;
        record->alpha = true;
      }
      row[x] = pixel;
    }
  }
  record->bitmap.MarkDirty();
  record->mask = mask;
  stbi_image_free(rgba);
  return record;
}

// With a restype, the name must be a resource number, and only the module resource is tried.
// Without one, the zip or the skin folder is read first, and failing that the name is opened as
// given.
std::unique_ptr<ImageRecord> LoadSkinImage(std::wstring_view name, std::wstring_view restype, Color mask) {
  if (name.empty()) return nullptr;
  std::vector<uint8_t> bytes;
  bool have = false;
  if (!restype.empty()) {
    auto number = ResourceNumber(name);
    if (!number) return nullptr;
    auto res = LoadModuleResource(restype, *number);
    if (!res) return nullptr;
    bytes = std::move(*res);
    have = true;
  } else if (HasSkinZip()) {
    have = ReadZipEntry(name, kMaxImageBytes, &bytes) == ZipResult::kOk;
  } else {
    have = ReadWholeFile(SkinFolderPath(name), kMaxImageBytes, &bytes) == FileResult::kOk;
  }
  if (!have && restype.empty()) {
    // A file beside the program can stand in for a missing skin file.
    have = ReadWholeFile(platform::WideToUtf8String(name), kMaxImageBytes, &bytes) == FileResult::kOk;
  }
  if (!have) return nullptr;
  auto record = DecodeSkinImage(bytes.data(), bytes.size(), mask);
  if (record) record->restype = restype;
  return record;
}

// ---- the index ------------------------------------------------------------------------------------

SkinResourceIndex& SkinResourceIndex::Get() {
  static SkinResourceIndex* index = new SkinResourceIndex;  // lives to the end of the process
  return *index;
}

bool SkinResourceIndex::LoadIndex(std::wstring_view name_or_text, std::wstring_view restype) {
  CSkinMarkup doc;
  bool loaded = false;
  // A number at or above 0x10000, or a number without a restype, fails this test and falls through
  // to the file-name branch.
  if (auto number = ResourceNumber(name_or_text); number && !restype.empty() && *number < 0x10000) {
    auto bytes = LoadModuleResource(restype, *number);
    loaded = bytes && doc.LoadFromMem(bytes->data(), bytes->size());
  } else if (!name_or_text.empty() && name_or_text[0] == L'<') {
    loaded = doc.Load(name_or_text);
  } else {
    loaded = doc.LoadFromFile(name_or_text);
  }
  if (!loaded) return false;
  // Walk the whole tree without recursion.
  std::vector<CSkinMarkupNode> stack{doc.GetRoot()};
  while (!stack.empty()) {
    CSkinMarkupNode node = stack.back();
    stack.pop_back();
    for (; node.IsValid(); node = node.GetSibling()) {
      if (node.HasChildren()) {
        stack.push_back(node.GetChild());
        continue;
      }
      if (node.GetAttributeCount() == 0) continue;
      auto id = node.GetAttributeValue(L"id");
      auto path = node.GetAttributeValue(L"path");
      if (!id || !path) continue;
      // Element names match ignoring case, but ids are map keys compared exactly. emplace leaves
      // an existing id untouched, so the first path wins, across calls too, until Clear empties
      // the maps.
      if (EqualsNoCase(node.GetName(), L"Image")) images_.emplace(std::wstring(*id), std::wstring(*path));
      else if (EqualsNoCase(node.GetName(), L"Xml")) documents_.emplace(std::wstring(*id), std::wstring(*path));
    }
  }
  return true;
}

std::optional<std::wstring> SkinResourceIndex::ImagePath(std::wstring_view id) const {
  auto it = images_.find(id);
  if (it == images_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::wstring> SkinResourceIndex::DocumentPath(std::wstring_view id) const {
  auto it = documents_.find(id);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

std::wstring SkinResourceIndex::Text(std::wstring_view key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? std::wstring(key) : it->second;
}

void SkinResourceIndex::Clear() {
  images_.clear();
  documents_.clear();
  texts_.clear();
}

}  // namespace UiKit
