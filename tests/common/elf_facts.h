// Facts about programs that the crash tests check the crash module against,
// taken from sources independent of the module: binutils' readelf for the
// section table, the dynamic linker's program-header walk for load biases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qiv::test {

struct ElfSection {
  uint64_t address = 0;  // link-time address (add the load bias for the running one)
  uint64_t size = 0;
};

// The named section of an ELF file as `readelf -SW` lists it; nullopt when
// readelf cannot be run or does not list it.
std::optional<ElfSection> ReadelfSection(const std::string& path, const std::string& name);

// The calling program's load bias: what was added to its link-time
// addresses when it was loaded (dl_iterate_phdr's first entry).
uint64_t OwnLoadBias();

}  // namespace qiv::test
