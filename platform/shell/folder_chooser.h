// The select-folder chooser (a GTK file chooser in folder mode, which can
// also make a new folder).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Shows the chooser modally with `title`, starting in `initial` when it
// exists. The chosen folder ends with "/"; nullopt when cancelled or when
// there is no display.
std::optional<std::string> BrowseForFolder(uint32_t owner, const std::string& title, const std::string& initial = {});

// Tests only: called with the dialog (a GtkFileChooserDialog*) once it is on
// screen; the observer may choose a folder and answer it.
void SetFolderChooserObserverForTesting(std::function<void(void* dialog)> observer);

}  // namespace platform
