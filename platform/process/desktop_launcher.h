// The desktop shortcut of a program: a launcher file "<name>.desktop" in the
// user's desktop folder (platform/paths DesktopFolder) that starts the
// program in its own folder. It stands for a Windows ".lnk" shortcut of the
// same name; desktops that show launchers from that folder show it.
//
// The file is written to a temporary name in the same folder and renamed,
// so a reader never sees half of it, and made executable (0755: desktops
// only start trusted launchers). The folder is made when missing.
#pragma once

#include <string>

namespace platform {

// The launcher's path for `name` (e.g. the program's file name).
std::string DesktopLauncherPath(const std::string& name);
// Writes the launcher `name` starting `program` (an absolute path) with
// `working_folder`; true when it exists afterwards.
bool CreateDesktopLauncher(const std::string& name, const std::string& program, const std::string& working_folder);
// Removes the launcher `name`; true when it is gone (also when there was none).
bool DeleteDesktopLauncher(const std::string& name);

}  // namespace platform
