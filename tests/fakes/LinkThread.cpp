#include "LinkThread.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <mutex>

struct LinkThread::Shared
{
    std::mutex mutex;
    QThread *thread = nullptr; // the link's, while `anchor` lives
    QObject *anchor = nullptr; // lives on that thread; deleted there as it ends
    bool ended = false;
    int sockets = 0;
};

LinkThread::LinkThread()
    : m_shared(std::make_shared<Shared>())
{ }

LinkThread::~LinkThread() = default;

TcpConnection::SocketFactory LinkThread::factory(TcpConnection::SocketFactory inner) const
{
    return [shared = m_shared, inner = std::move(inner)]() -> QTcpSocket * {
        QThread *thread = QThread::currentThread();
        std::lock_guard lock(shared->mutex);
        ++shared->sockets;
        if (shared->thread != thread || !shared->anchor) {
            shared->thread = thread;
            shared->ended = false;
            auto *anchor = new QObject;
            shared->anchor = anchor;
            // Runs on the ending thread itself, after its loop has stopped.
            QObject::connect(
                thread, &QThread::finished, thread,
                [shared, anchor] {
                    {
                        std::lock_guard lock(shared->mutex);
                        if (shared->anchor == anchor) {
                            shared->anchor = nullptr;
                            shared->ended = true;
                        }
                    }
                    delete anchor;
                },
                Qt::DirectConnection);
        }
        return inner ? inner() : new QTcpSocket;
    };
}

int LinkThread::sockets() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->sockets;
}

bool LinkThread::passed(std::chrono::milliseconds delay,
                        const std::shared_ptr<RouterEventStream> &events, int timeoutMs) const
{
    const auto fired = std::make_shared<std::atomic_bool>(false);
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->thread)
            return false;
        if (m_shared->anchor) {
            QObject *anchor = m_shared->anchor;
            QMetaObject::invokeMethod(
                anchor,
                [anchor, delay, fired] {
                    QTimer::singleShot(delay, Qt::PreciseTimer, anchor, [fired] { *fired = true; });
                },
                Qt::QueuedConnection);
        }
    }
    const auto done = [this, fired] {
        std::lock_guard lock(m_shared->mutex);
        return fired->load() || m_shared->ended;
    };
    if (!QTest::qWaitFor(done, timeoutMs))
        return false;
    return !events || QTest::qWaitFor([&] { return events->pendingCount() == 0; }, timeoutMs);
}
