#include "Theme/ScrollingTrack.h"

#include <QApplication>

#include <utility>

ScrollingTrack::ScrollingTrack(QWidget *parent)
    : QScrollArea(parent)
{
    setFocusPolicy(Qt::NoFocus); // the items take the focus, not their track
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    // Qt scrolls to the focus only when Tab moves it between two items; the keyboard also
    // comes in from the strip's buttons and from before the strip.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now || !widget() || !widget()->isAncestorOf(now))
            return;
        emit revealing(now);
        ensureWidgetVisible(now);
    });
}

QSize ScrollingTrack::sizeHint() const
{
    return { m_wholeWidth, widget() ? widget()->sizeHint().height() : 0 };
}

QSize ScrollingTrack::minimumSizeHint() const
{
    return { 0, sizeHint().height() };
}

void ScrollingTrack::setWholeWidth(int width)
{
    if (std::exchange(m_wholeWidth, width) != width)
        updateGeometry();
}

bool ScrollingTrack::outOfSight(const QWidget *item)
{
    for (const QWidget *w = item->parentWidget(); w; w = w->parentWidget()) {
        if (const auto *track = qobject_cast<const ScrollingTrack *>(w)) {
            const QWidget *port = track->viewport();
            return port->isAncestorOf(item)
                && !port->rect().intersects(QRect(item->mapTo(port, QPoint()), item->size()));
        }
    }
    return false;
}
