#pragma once

namespace platform {

// The Windows release the program believes it runs on, with the values of the toolkit's enumeration
// so that "Windows 8 or later" is a comparison. This desktop behaves as Windows 10.
enum WinVersion {
    WV_WINDOWS7 = 0x0090,
    WV_WINDOWS8 = 0x00a0,
    WV_WINDOWS8_1 = 0x00b0,
    WV_WINDOWS10 = 0x00c0,
};

WinVersion windowsVersion();

// Test seam: report another release; WV_WINDOWS10 restores the default.
void setWindowsVersionForTesting(WinVersion version);

} // namespace platform
