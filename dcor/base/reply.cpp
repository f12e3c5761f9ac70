#include "dcor/base/reply.h"

#include <QTimer>

namespace dcor::base {

BaseReply::BaseReply() = default;

BaseReply::~BaseReply() = default;

bool BaseReply::isSuccess() const
{
    return success;
}

void BaseReply::finish()
{
    runCallbacks();
    Q_EMIT ready();
    deleteLater();
}

void BaseReply::finishLater()
{
    // A zero-delay single shot with a context object is a queued call into that object's thread.
    QTimer::singleShot(0, this, [this] { finish(); });
}

void BaseReply::runCallbacks() { }

} // namespace dcor::base
