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
    // A zero-delay single shot is a queued call into the reply's thread. Named, it carries no
    // function object that the completing thread would still release after the call ran.
    QTimer::singleShot(0, this, SLOT(finish()));
}

void BaseReply::runCallbacks() { }

} // namespace dcor::base
