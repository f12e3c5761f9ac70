#pragma once

// Writes a shortcut to the running executable into the Vorneth folder of the user's Start menu.
// False only when APPDATA is missing or empty; true otherwise, whether or not a file was written.
bool createStartMenuShortcut();
