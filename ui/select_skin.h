// The window's skin source: the skin package carried in the program
// ("ZIPRES" 133 of the resource module: skin.xml and the pictures it
// names). The product picture is "PNG" 136 of the same module, read by the
// skin itself (bkimage res='136' restype='PNG').
#pragma once

// Makes the skin package the framework's skin zip and reads skin.xml as the
// resource index. Call once at start-up on the UI thread, after the module
// instance is set and before the first window. Without the resource (or an
// empty one) nothing changes: skin files are then read from the skin folder.
// A second call changes nothing.
void SelectSkin();
