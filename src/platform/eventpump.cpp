#include "platform/eventpump.h"

#include <QCoreApplication>

namespace platform {

void pumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace platform
