/*
 * Keeps a dialog sheet sized and placed inside the main window it belongs to. apply() attaches a
 * Fitter child to the sheet, which refits on the sheet's show or reparenting, and on the host
 * window's resize or move while the sheet is visible. When the parent chain leads to a different
 * host, the filter moves to the new one. The size is the preferred size bounded by the room minus
 * the window frame, at least 1×1 and fixed. The position is centred over the parent's window and
 * clamped into the room that area() gives.
 */
#include "Theme/SheetFit.h"

#include "Theme/KeyboardRing.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace SheetFit {

namespace {

// The main window under a chain of sheets.
QWidget *mainWindowOf(const QWidget *parent)
{
    QWidget *window = parent ? parent->window() : nullptr;
    // Climbs past each dialog that has a parent, so a sheet opened from a sheet is fitted to the
    // window under the whole chain.
    while (window && qobject_cast<QDialog *>(window) && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

QRect globalRect(const QWidget *widget)
{
    return { widget->mapToGlobal(QPoint()), widget->size() };
}

class Fitter final : public QObject
{
public:
    Fitter(QDialog *sheet, QSize preferred)
        : QObject(sheet)
        , m_sheet(sheet)
        , m_preferred(preferred)
    {
        sheet->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // Marks a sheet opened by a key as reached by the keyboard, so focus indicators show from
        // its first focus.
        if (watched == m_sheet && type == QEvent::Show && KeyboardRing::lastPressWasKey())
            m_sheet->setAttribute(Qt::WA_KeyboardFocusChange);
        if (watched == m_sheet && (type == QEvent::Show || type == QEvent::ParentChange))
            fit();
        else if (watched == m_host && (type == QEvent::Resize || type == QEvent::Move)
                 && m_sheet->isVisible())
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        QWidget *host = mainWindowOf(m_sheet->parentWidget());
        if (host != m_host) {
            if (m_host)
                m_host->removeEventFilter(this);
            m_host = host;
            if (host)
                host->installEventFilter(this);
        }
        const QRect room = area(m_sheet->parentWidget());
        // The window manager's frame, once it has put one around the sheet, stays inside too.
        const QMargins frame
            = m_sheet->windowHandle() ? m_sheet->windowHandle()->frameMargins() : QMargins();
        // E.g. preferred 600×400, room 800×300, frame 28 on top only: 600×272; expandedTo keeps
        // 1×1 when the room is empty.
        const QSize size = m_preferred.boundedTo(room.size().shrunkBy(frame)).expandedTo({ 1, 1 });
        // A fixed size also pins the minimum and maximum, so the user cannot resize the sheet out
        // of the room.
        if (m_sheet->size() != size || m_sheet->minimumSize() != size)
            m_sheet->setFixedSize(size);
        // With no room known, the size is still set but the position is left alone.
        if (room.isEmpty())
            return;
        const QSize outer = size.grownBy(frame);
        const QWidget *over = m_sheet->parentWidget() ? m_sheet->parentWidget()->window() : nullptr;
        const QPoint centre = over && over->isVisible() ? globalRect(over).center() : room.center();
        // The max keeps the upper bound at or above the lower when the sheet is wider than the
        // room, pinning it to the left edge. E.g. room 0…799, outer width 600, centre 500: 200,
        // within 0…200.
        const int x = std::clamp(centre.x() - outer.width() / 2, room.left(),
                                 std::max(room.left(), room.right() + 1 - outer.width()));
        const int y = std::clamp(centre.y() - outer.height() / 2, room.top(),
                                 std::max(room.top(), room.bottom() + 1 - outer.height()));
        if (m_sheet->pos() != QPoint(x, y))
            m_sheet->move(x, y);
    }

    QDialog *m_sheet;
    QSize m_preferred;
    // Guarded, since the host can be destroyed while the sheet lives.
    QPointer<QWidget> m_host;
};

} // namespace

void apply(QDialog *sheet, QSize preferred)
{
    new Fitter(sheet, preferred);
}

QRect area(const QWidget *parent)
{
    const QWidget *host = mainWindowOf(parent);
    const QScreen *screen = host ? host->screen() : QGuiApplication::primaryScreen();
    // Without any screen the room is empty.
    QRect room = screen ? screen->availableGeometry() : QRect();
    if (!host || !host->isVisible())
        return room;
    // Below the menu bar and any tool bar: the part of the window the sheet belongs to.
    const auto *main = qobject_cast<const QMainWindow *>(host);
    const QRect content
        = main && main->centralWidget() ? globalRect(main->centralWidget()) : globalRect(host);
    // If the screen geometry is empty, the content rectangle alone is used.
    return room.isEmpty() ? content : room.intersected(content);
}

} // namespace SheetFit
