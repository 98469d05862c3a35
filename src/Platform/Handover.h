#pragma once

#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

// Where work posted from other threads arrives: it runs on the thread this object lives on,
// in posting order, through Qt's event queue.
//
// Qt's event queue orders the poster's writes (the work and what it captured) before the
// receiver's reads, but with locks inside Qt that ThreadSanitizer cannot see when Qt is not
// built for it. So every post happens under `m_handover`, and the receiving side takes the same
// mutex before it reads what was posted: the hand-over is then ordered for the sanitizer too,
// and a data race it reports is one of ours. Uncontended, the mutex costs next to nothing.
class HandoverInbox final : public QObject
{
public:
    explicit HandoverInbox(QObject *parent = nullptr)
        : QObject(parent)
    { }
    // Work still queued is dropped here, after the last post it holds has been taken.
    ~HandoverInbox() override;

    // Runs `fn` later on this object's thread, unless the object is destroyed first. From any
    // thread, the object's own included; the caller keeps the object alive for the call.
    template<typename F> void post(F &&fn)
    {
        std::lock_guard lock(m_handover);
        QMetaObject::invokeMethod(this, std::forward<F>(fn), Qt::QueuedConnection);
    }

    // The inbox of the UI thread, made with the application object and gone with it; null
    // outside that time.
    static HandoverInbox *ui();

protected:
    bool event(QEvent *event) override
    {
        {
            // Before anything posted is read, the event itself included.
            std::lock_guard lock(m_handover);
        }
        return QObject::event(event);
    }

private:
    std::mutex m_handover;
};
