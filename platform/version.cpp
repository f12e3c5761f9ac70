/*
 * Holds the reported Windows release in a process-wide relaxed atomic, so it can be read or
 * replaced from different threads without a lock.
 */
#include "platform/version.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<WinVersion> reportedVersion { WV_WINDOWS10 };
} // namespace

WinVersion windowsVersion()
{
    return reportedVersion.load(std::memory_order_relaxed);
}

void setWindowsVersionForTesting(WinVersion version)
{
    reportedVersion.store(version, std::memory_order_relaxed);
}

} // namespace platform
