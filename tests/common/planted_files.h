// What another local user can leave under a name the program is about to
// open, for tests of the code that opens it. Each kind is planted next to a
// "victim": a file of ours elsewhere, with known content, that the program
// must never write, truncate or read as its own through the planted name.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qiv::test {

enum class Planted {
  kLinkToVictim,      // symbolic link to the victim
  kDanglingLink,      // symbolic link to a name that does not exist (yet)
  kFifo,              // opening it for reading or writing blocks
  kOtherUsersFile,    // a regular file of user 65534 (needs root)
  kHardLinkToVictim,  // a second name of the victim
  kFolder,
};

struct PlantedKind {
  Planted kind;
  const char* name;
};
// Every kind, in a table for SCOPED_TRACE.
const std::vector<PlantedKind>& AllPlanted();

// The victim's content as written by Plant.
inline constexpr char kVictimText[] = "<config><Status>1</Status><JoinExp>1</JoinExp></config>\n";

// Puts `kind` at `path`; `victim` is (re)written with kVictimText first.
// False (with the reason in `why`) when the kind cannot be made here, e.g.
// another user's file without root.
bool Plant(Planted kind, const std::filesystem::path& path, const std::filesystem::path& victim, std::string* why);

// Plants every kind in turn at `path` (with `victim`, as Plant) and calls
// `check` for each. Returns what could not be planted ("" when everything
// was), for the caller to report.
std::string ForEachPlanted(const std::filesystem::path& path, const std::filesystem::path& victim,
                           const std::function<void(const PlantedKind&)>& check);

// True when what stands at `path` is still what Plant put there (the same
// kind of thing; for another user's file, its owner and content), and the
// victim still holds kVictimText.
bool PlantedIntact(Planted kind, const std::filesystem::path& path, const std::filesystem::path& victim);

}  // namespace qiv::test
