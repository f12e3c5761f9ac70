#pragma once

#include <QHash>
#include <QObject>

#include <functional>

namespace dcor::base {

// The outcome of an asynchronous operation: completed once, possibly from a foreign thread, it
// emits ready() once in its own thread and then deletes itself. Completion without a result set
// is how a failure is reported.
class BaseReply : public QObject {
    Q_OBJECT
public:
    BaseReply();
    ~BaseReply() override;

    bool isSuccess() const;

    // Completes from the reply's event loop; callable from any thread. Since every completion
    // goes this way, a starter that connects right after the starting call returns never misses it.
    void finishLater();

public Q_SLOTS:
    // Completes at once: callbacks, ready(), deletion. Only in the reply's thread.
    void finish();

Q_SIGNALS:
    void ready();

protected:
    virtual void runCallbacks();

    bool success = false;

private:
    Q_DISABLE_COPY(BaseReply)
};

template<typename T> class Reply : public BaseReply {
public:
    using Callback = std::function<void(Reply<T>*)>;

    Reply() = default;
    ~Reply() override = default;

    T result() const { return value; }
    // Stores the outcome and marks the reply successful; completing it is a separate step.
    void setResult(T result)
    {
        value = std::move(result);
        success = true;
    }

    // Runs once, just before ready(); the key removes it before then.
    int addCallback(Callback callback)
    {
        const int key = nextKey++;
        callbacks.insert(key, std::move(callback));
        return key;
    }
    void removeCallback(int key) { callbacks.remove(key); }

protected:
    void runCallbacks() override
    {
        const QList<Callback> pending = callbacks.values();
        for (const Callback& callback : pending)
            callback(this);
        callbacks.clear();
    }

private:
    QHash<int, Callback> callbacks;
    int nextKey = 0;
    T value {};
};

} // namespace dcor::base
