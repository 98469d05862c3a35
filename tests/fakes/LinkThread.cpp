#include "LinkThread.h"

#include "Platform/Handover.h"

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
    HandoverInbox *anchor = nullptr; // lives on that thread; deleted there as it ends
    bool ended = false;
    int sockets = 0;
};

namespace {

// A reference to the shared state that takes its mutex before it lets go.
struct Held
{
    explicit Held(std::shared_ptr<LinkThread::Shared> s)
        : shared(std::move(s))
    { }
    Held(const Held &) = default;
    Held(Held &&) = default;
    ~Held()
    {
        if (shared) {
            std::lock_guard lock(shared->mutex);
        }
    }
    std::shared_ptr<LinkThread::Shared> shared;
};

} // namespace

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
            auto *anchor = new HandoverInbox;
            shared->anchor = anchor;
            // Runs on the ending thread itself, after its loop has stopped. The handler is let go
            // of on another thread, through Qt's queue: it takes the mutex first, so that the
            // sanitizer sees the end's work ordered before what that thread frees.
            QObject::connect(
                thread, &QThread::finished, thread,
                [shared = Held(shared), anchor] {
                    // Everything under the mutex, the captures' last reads included.
                    std::lock_guard lock(shared.shared->mutex);
                    if (shared.shared->anchor == anchor) {
                        shared.shared->anchor = nullptr;
                        shared.shared->ended = true;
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

bool LinkThread::ended() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->ended;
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
            HandoverInbox *anchor = m_shared->anchor;
            anchor->post([anchor, delay, fired] {
                QTimer::singleShot(delay, Qt::PreciseTimer, anchor, [fired] { *fired = true; });
            });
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
