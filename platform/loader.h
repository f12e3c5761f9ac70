#pragma once

// Libraries loaded at run time: a table of the layer's own modules and the functions they export,
// so that a caller can find out at run time what the system offers, as it would on the platform.

#include "platform/types.h"

namespace platform {

struct ModuleHandle;
using HMODULE = const ModuleHandle*;
using FARPROC = void (*)();

// Null for a module the table does not know (or a test marked missing); names compare without case.
HMODULE LoadLibraryW(LPCWSTR fileName);
// Null for a function the module does not export.
FARPROC GetProcAddress(HMODULE module, const char* procName);
// Nothing is loaded from the current directory here; the call is recorded for tests.
BOOL SetDllDirectoryW(LPCWSTR pathName);

// Test seams: a module that this machine lacks, and how often the loader was used.
void setModuleMissingForTesting(LPCWSTR fileName, bool missing);
int setDllDirectoryCallCountForTesting();
int loadLibraryCallCountForTesting(LPCWSTR fileName);

} // namespace platform
