#pragma once

#include <QString>

#include <memory>

class SingleInstanceGuardPrivate;

// Makes sure one launcher runs per user: an exclusive lock on a file in the user's private runtime
// folder marks the running instance, so launchers of different users never meet; a session without
// XDG_RUNTIME_DIR looks in the one the login made for the user, where the desktop session's is.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();

    // False only when another launcher holds the single instance. True when this process now holds
    // it, and also when the lock cannot be had at all (no private folder, a file that cannot be
    // opened or locked): that is logged as a warning, and the launcher runs unguarded.
    bool tryClaim();
    // Lets go of the single instance; harmless when this process holds nothing.
    void release();

    // The 40 lower-case hex digits of SHA-1 over the key's and the suffix's UTF-8 bytes.
    static QString hashedKey(const QString& key, const QString& suffix);

private:
    Q_DISABLE_COPY(SingleInstanceGuard)
    std::unique_ptr<SingleInstanceGuardPrivate> d;
};
