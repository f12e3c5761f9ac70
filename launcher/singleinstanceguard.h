#pragma once

#include <QString>

#include <memory>

class SingleInstanceGuardPrivate;

// Makes sure one launcher runs per user: an exclusive lock on a file in the user's private runtime
// folder marks the running instance, so launchers of different users never meet.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();

    // True when this process now holds the single instance.
    bool tryClaim();
    // Lets go of the single instance; harmless when this process holds nothing.
    void release();

    // The 40 lower-case hex digits of SHA-1 over the key's and the suffix's UTF-8 bytes.
    static QString hashedKey(const QString& key, const QString& suffix);

private:
    Q_DISABLE_COPY(SingleInstanceGuard)
    std::unique_ptr<SingleInstanceGuardPrivate> d;
};
