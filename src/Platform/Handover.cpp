#include "Platform/Handover.h"

#include <QCoreApplication>

#include <atomic>

namespace {

std::atomic<HandoverInbox *> uiInbox { nullptr };

// With every application object, on its thread, before anything can post to it.
void makeUiInbox()
{
    uiInbox.store(new HandoverInbox(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(makeUiInbox)

HandoverInbox::~HandoverInbox()
{
    HandoverInbox *self = this;
    uiInbox.compare_exchange_strong(self, nullptr);
    std::lock_guard lock(m_handover);
}

HandoverInbox *HandoverInbox::ui()
{
    return uiInbox.load();
}
