/*
 * Builds skin packages in memory. PngBytes encodes a bitmap's cairo surface as PNG bytes. MakeZip
 * writes named entries through minizip into a temporary file, reads the finished archive back into
 * a vector and deletes the file.
 */
#include "tests/uikit/sample/skin_zip.h"

#include <minizip/zip.h>

#include <cairo.h>
#include <cstdio>
#include <unistd.h>

namespace uikit_sample {

std::vector<uint8_t> PngBytes(const platform::gdi::Bitmap& bmp) {
  std::vector<uint8_t> out;
  // cairo calls the lambda once per chunk of encoded output, and each chunk is appended to the
  // vector passed as the closure.
  cairo_surface_write_to_png_stream(
      bmp.surface(),
      [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* v = static_cast<std::vector<uint8_t>*>(closure);
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  // minizip writes to a path, so the archive goes through a unique temporary file; mkstemp
  // replaces the XXXXXX in place.
  char path[] = "/tmp/qiv-skin-zip-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  zipFile zip = zipOpen(path, APPEND_STATUS_CREATE);
  if (!zip) {
    std::remove(path);
    return {};
  }
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  std::remove(path);
  return out;
}

}  // namespace uikit_sample
