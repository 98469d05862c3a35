/*
 * Works out whether each followed widget should draw its keyboard focus ring. One application-wide
 * filter, created when the core application starts and owned by it, records whether the latest
 * press anywhere was a key or the pointer. Each followed widget gets a Follower child object,
 * found again by its object name, which watches the widget's focus, key and mouse events (and its
 * viewport's, for a scroll area) and repaints when its flag flips. shown() answers false until
 * follow() has been called for that widget.
 */
#include "Theme/KeyboardRing.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QPointer>

#include <utility>

namespace KeyboardRing {

namespace {

// Whether the latest press was a key's, over the whole application.
class LastPress final : public QObject
{
public:
    static bool wasKey()
    {
        // The QPointer reads as null once the watcher is destroyed with the application, and the
        // watcher is only created when an application exists, so calls before that answer false.
        static QPointer<LastPress> watcher;
        if (!watcher && QCoreApplication::instance())
            watcher = new LastPress;
        return watcher && watcher->m_key;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            m_key = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            m_key = false;
            break;
        default:
            break;
        }
        // The filter only watches, so every event still reaches its target.
        return QObject::eventFilter(watched, event);
    }

private:
    LastPress()
        : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool m_key = false;
};

// From the start: the key that opens the first window or menu comes before it.
void watchPresses()
{
    LastPress::wasKey();
}
// Runs watchPresses right after the QCoreApplication is constructed, so a key that opens the first
// window is already counted.
Q_COREAPP_STARTUP_FUNCTION(watchPresses)

const QString followerName = QStringLiteral("keyboardRing");

// Follows a widget's input, and its viewport's where the pointer lands in a scroll area.
class Follower final : public QObject
{
public:
    explicit Follower(QWidget *widget)
        : QObject(widget)
        , m_widget(widget)
    {
        setObjectName(followerName);
        widget->installEventFilter(this);
        if (const auto *area = qobject_cast<QAbstractScrollArea *>(widget))
            area->viewport()->installEventFilter(this);
    }

    bool shown() const { return m_shown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Events not listed below keep the current flag.
        bool shown = m_shown;
        switch (event->type()) {
        case QEvent::FocusIn:
            shown = shownOnFocus(static_cast<QFocusEvent *>(event)->reason());
            break;
        case QEvent::KeyPress:
            shown = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            shown = false;
            break;
        default:
            break;
        }
        // Repaints only when the flag actually changes; a scroll area draws in its viewport, so
        // the viewport is updated instead.
        if (std::exchange(m_shown, shown) != shown) {
            const auto *area = qobject_cast<QAbstractScrollArea *>(m_widget);
            (area ? area->viewport() : m_widget)->update();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_widget;
    bool m_shown = false;
};

const Follower *followerOf(const QWidget *widget)
{
    // A null widget gives null; only direct children are searched, by the name each Follower sets
    // on itself.
    return widget ? static_cast<const Follower *>(
               widget->findChild<QObject *>(followerName, Qt::FindDirectChildrenOnly))
                  : nullptr;
}

} // namespace

bool byKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
        || reason == Qt::ShortcutFocusReason;
}

bool lastPressWasKey()
{
    return LastPress::wasKey();
}

bool shownOnFocus(Qt::FocusReason reason)
{
    // A click never shows the ring; other non-keyboard reasons fall back to the last press, e.g.
    // ActiveWindowFocusReason after a key opened the window shows it.
    return byKeyboard(reason) || (reason != Qt::MouseFocusReason && lastPressWasKey());
}

void follow(QWidget *widget)
{
    // At most one Follower per widget, so its events are not filtered twice.
    if (widget && !followerOf(widget))
        new Follower(widget);
}

bool shown(const QWidget *widget)
{
    const Follower *follower = followerOf(widget);
    return follower && follower->shown();
}

} // namespace KeyboardRing
