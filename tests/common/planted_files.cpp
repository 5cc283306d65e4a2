/*
 * Builds, at a given path, each kind of thing another local user could leave there, next to a
 * victim file with known content, and later checks that neither was changed. AllPlanted gives the
 * kinds in a fixed order with their names. Plant clears the path, rewrites the victim and creates
 * one kind. ForEachPlanted runs Plant and the caller's check for each kind in that order and
 * gathers the kinds it could not make. PlantedIntact compares the path and the victim with what
 * Plant left.
 */
#include "tests/common/planted_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/test_files.h"

namespace qiv::test {

namespace fs = std::filesystem;

namespace {
constexpr char kOtherText[] = "someone else's file\n";
constexpr uid_t kOtherUser = 65534;
}  // namespace

const std::vector<PlantedKind>& AllPlanted() {
  static const std::vector<PlantedKind> kinds = {
      {Planted::kLinkToVictim, "link to a file of ours"},
      {Planted::kDanglingLink, "dangling link"},
      {Planted::kFifo, "FIFO"},
      {Planted::kOtherUsersFile, "another user's file"},
      {Planted::kHardLinkToVictim, "hard link to a file of ours"},
      {Planted::kFolder, "folder"},
  };
  return kinds;
}

bool Plant(Planted kind, const fs::path& path, const fs::path& victim, std::string* why) {
  std::error_code ec;
  // The path is cleared first so each kind starts from nothing, including a folder left by an
  // earlier round. Errors from the removal are not reported.
  fs::remove_all(path, ec);
  if (!WriteAll(victim, kVictimText)) {
    *why = "cannot write the victim";
    return false;
  }
  switch (kind) {
    case Planted::kLinkToVictim:
      fs::create_symlink(victim, path, ec);
      break;
    case Planted::kDanglingLink:
      // The target is a fixed name beside the victim. PlantedIntact fails if anything comes to
      // exist there, which catches code that followed the dangling link and created its target.
      fs::create_symlink(victim.parent_path() / "not-there-yet", path, ec);
      break;
    case Planted::kFifo:
      // mkfifo reports failure through errno, so the error is turned into an error_code like those
      // from the filesystem calls.
      if (::mkfifo(path.c_str(), 0666) != 0) ec = std::error_code(errno, std::generic_category());
      break;
    case Planted::kOtherUsersFile:
      // Only root can hand a file to another owner, so without root this kind is reported as not
      // plantable.
      if (::geteuid() != 0) {
        *why = "needs root to give a file away";
        return false;
      }
      // The file is written while it is still ours and then given to kOtherUser, so its content is
      // known to PlantedIntact.
      WriteAll(path, kOtherText);
      if (::chown(path.c_str(), kOtherUser, kOtherUser) != 0) ec = std::error_code(errno, std::generic_category());
      break;
    case Planted::kHardLinkToVictim:
      fs::create_hard_link(victim, path, ec);
      break;
    case Planted::kFolder:
      fs::create_directory(path, ec);
      break;
  }
  // why is set only on failure, so a success leaves the caller's string as it was.
  if (ec) *why = ec.message();
  return !ec;
}

std::string ForEachPlanted(const fs::path& path, const fs::path& victim,
                           const std::function<void(const PlantedKind&)>& check) {
  std::string failures;
  for (const PlantedKind& k : AllPlanted()) {
    std::string why;
    if (Plant(k.kind, path, victim, &why)) {
      check(k);
    } else {
      // Each failure adds one line, e.g. "another user's file: needs root to give a file away".
      failures += std::string(k.name) + ": " + why + "\n";
    }
  }
  return failures;
}

bool PlantedIntact(Planted kind, const fs::path& path, const fs::path& victim) {
  if (ReadAll(victim) != kVictimText) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case Planted::kLinkToVictim:
    case Planted::kDanglingLink:
      // Both link kinds are checked the same way: the path is still a link, and nothing has been
      // made at the dangling target's name. The victim check above covers writes that went through
      // the link.
      return S_ISLNK(st.st_mode) && !fs::exists(victim.parent_path() / "not-there-yet");
    case Planted::kFifo:
      return S_ISFIFO(st.st_mode);
    case Planted::kOtherUsersFile:
      return S_ISREG(st.st_mode) && st.st_uid == kOtherUser && ReadAll(path) == kOtherText;
    case Planted::kHardLinkToVictim:
      // A link count of 2 means only the victim and this name exist. Replacing the path with a new
      // file would give a count of 1.
      return S_ISREG(st.st_mode) && st.st_nlink == 2;
    case Planted::kFolder:
      return S_ISDIR(st.st_mode);
  }
  // Reached only for a value outside the enumeration.
  return false;
}

}  // namespace qiv::test
