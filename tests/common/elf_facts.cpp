/*
 * Reads two facts about ELF programs from sources outside the code under test. One is a section's
 * link-time address and size, parsed from the section table that readelf prints. The other is the
 * running program's load bias, taken from the dynamic linker's list of loaded objects.
 */
#include "tests/common/elf_facts.h"

#include <link.h>

#include <sstream>

#include "tests/common/test_run.h"

namespace qiv::test {

std::optional<ElfSection> ReadelfSection(const std::string& path, const std::string& name) {
  // LC_ALL=C keeps readelf's headings and number layout fixed, so the column parse below sees rows
  // shaped like the sample line.
  RunResult r = RunProgram({"/usr/bin/readelf", "-SW", path}, {"LC_ALL=C"});
  if (r.code != 0) return std::nullopt;
  // "  [15] .text             PROGBITS        0000000000080ad0 080ad0 07889f 00  AX  0   0 16"
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only rows with a bracketed index are section rows. The fields start two characters past "]
    // ", so a padded index such as "[ 5]" still splits right.
    size_t close = line.find("] ");
    if (line.find('[') == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string section, type, address, offset, size;
    // The fields come as name, type, address, offset, size. A row cut short leaves size empty and
    // is skipped.
    fields >> section >> type >> address >> offset >> size;
    if (section != name || size.empty()) continue;
    // Both numbers are bare hexadecimal, e.g. "07889f" in the sample row gives 493727.
    return ElfSection{std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
  }
  return std::nullopt;
}

uint64_t OwnLoadBias() {
  uint64_t bias = 0;
  // Returning 1 from the callback stops the walk after one object, so bias keeps that entry's
  // address. It stays 0 only if the walk never calls back.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        *static_cast<uint64_t*>(out) = info->dlpi_addr;
        return 1;  // the first entry is the program itself
      },
      &bias);
  return bias;
}

}  // namespace qiv::test
