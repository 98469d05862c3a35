/*
 * Paints the router's header as a capsule holding the vendor icon, a title with a specs line, and
 * the connection status at the trailing edge. layoutFor is the one source of geometry: it picks
 * the full row when every part plus the panel insets fits the capsule width, and otherwise a
 * compact row that cuts the title, wraps the specs and swaps the status pill for a dot. Size
 * hints, heightForWidth, status placement and painting all call it with the width in question, so
 * they agree. Controller signals and font, palette or style changes go through refresh, which
 * renews the spoken texts, the geometry and the status child.
 */
#include "Views/Workspace/DeviceHeader.h"

#include "Controllers/RouterController.h"
#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/Controls.h"
#include "Theme/GlassKit.h"
#include "Theme/StatusDot.h"
#include "Theme/Theme.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace {

// A header wider than this keeps the capsule at this width and centres it.
constexpr int maximumCapsuleWidth = 940;
constexpr int iconWidth = 28;
constexpr int fullSpacing = 14;
constexpr int compactSpacing = 10;
constexpr int fullSpacerMinimum = 16;
constexpr int compactSpacerMinimum = 8;
constexpr int dotLayoutSize = 9;
constexpr int titlesSpacing = 1;
// Below this the titles are not worth drawing; the compact row still keeps icon and dot.
constexpr int smallestTitlesWidth = 40;

QFont titleFont()
{
    return Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold);
}

QFont specsFont()
{
    return Theme::font(Theme::TextStyle::caption);
}

// The width the two lines need to be drawn whole, rounded up so that wrapping, which
// measures in fractions of a pixel, never breaks them.
int titlesWidth(const QString &title, const QString &specs)
{
    // Example: a title of 120.3 px over specs of 98.6 px gives ceil(120.3) + 1 = 122.
    const qreal widest = std::max(QFontMetricsF(titleFont()).horizontalAdvance(title),
                                  QFontMetricsF(specsFont()).horizontalAdvance(specs));
    return int(std::ceil(widest)) + 1;
}

int iconGlyphSize()
{
    // The vendor glyph is drawn at the title3 point size, in pixels, centred in the iconWidth
    // slot.
    return int(Theme::pointSize(Theme::TextStyle::title3));
}

} // namespace

DeviceHeader::DeviceHeader(RouterController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_pill(new StatusPill(controller.status(), this))
    , m_dot(new StatusDot(controller.status(), this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Height-for-width lets the parent layout ask the height per width, since compact specs may
    // wrap to more lines and make the capsule taller.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The dot shows only once placeStatus finds the compact layout; the pill is the default.
    m_dot->hide();

    connect(&controller, &RouterController::statusChanged, this, [this] {
        // Both children get the new status before refresh, so the pill's new size hint feeds the
        // layout that refresh computes.
        m_pill->setStatus(m_controller.status());
        m_dot->setStatus(m_controller.status());
        refresh();
    });
    for (auto signal : { &RouterController::stateChanged, &RouterController::primaryLevelChanged,
                         &RouterController::panelsChanged, &RouterController::activePanelIDChanged,
                         &RouterController::visiblePortsChanged })
        connect(&controller, signal, this, &DeviceHeader::refresh);
    refresh();
}

void DeviceHeader::setAccessibilityTextSize(bool on)
{
    if (on == m_accessibilityTextSize)
        return;
    m_accessibilityTextSize = on;
    refresh();
}

QString DeviceHeader::title() const
{
    const QString &deviceName = m_controller.state().deviceName;
    // An unnamed device falls back to the vendor's display name.
    return deviceName.isEmpty() ? m_controller.connection().vendor.displayName()
                                : shownName(deviceName);
}

QString DeviceHeader::specs() const
{
    const RouterState &state = m_controller.state();
    const QString level = m_controller.levelName(m_controller.primaryLevel());
    const qsizetype sources = state.sources.size();
    const qsizetype destinations = state.destinations.size();
    const std::optional<SubPanel> panel = m_controller.activePanel();
    // With no active panel this reads like "16 in × 8 out · level"; with one, the panel name leads
    // and the visible port counts are given out of the totals.
    if (!panel) {
        return Text::format(QStringLiteral("%1 in \u00d7 %2 out \u00b7 %3"), sources, destinations,
                            shownName(level));
    }
    return Text::format(QStringLiteral("%1 \u00b7 %2 of %3 in \u00d7 %4 of %5 out \u00b7 %6"),
                        shownName(panel->name), m_controller.visibleSources().size(), sources,
                        m_controller.visibleDestinations().size(), destinations, shownName(level));
}

QRect DeviceHeader::capsuleRect() const
{
    return layoutFor(width()).capsule;
}

QStringList DeviceHeader::specsLines() const
{
    return layoutFor(width()).specsLines;
}

int DeviceHeader::titlesHeight(int specsLineCount) const
{
    // At least one specs line is always reserved, even if wrapping returns none.
    return QFontMetrics(titleFont()).height() + titlesSpacing
        + std::max(1, specsLineCount) * QFontMetrics(specsFont()).lineSpacing();
}

int DeviceHeader::fullRowWidth() const
{
    const int titles = titlesWidth(title(), specs());
    // The fixed parts add up to 28 + 14 + 14 + 16 + 14 = 86, plus the titles and the pill: three
    // spacings flank the titles and the minimum spacer.
    return iconWidth + fullSpacing + titles + fullSpacing + fullSpacerMinimum + fullSpacing
        + m_pill->sizeHint().width();
}

DeviceHeader::Layout DeviceHeader::layoutFor(int width) const
{
    const QMargins insets = GlassKit::floatingPanelInsets;
    const int horizontalInsets = insets.left() + insets.right();
    Layout layout;
    const int capsuleWidth = std::min(width, maximumCapsuleWidth);
    const int full = fullRowWidth();
    // The full row is used only when all of it fits; a title that merely could be cut still forces
    // the compact row.
    layout.compact = full + horizontalInsets > capsuleWidth;

    const QString titleText = title();
    const QString specsText = specs();
    const int spacing = layout.compact ? compactSpacing : fullSpacing;
    const int statusWidth = layout.compact ? dotLayoutSize : m_pill->sizeHint().width();
    const int statusHeight = layout.compact ? dotLayoutSize : m_pill->sizeHint().height();
    const int titlesWidthWanted = titlesWidth(titleText, specsText);
    int titlesWidth = titlesWidthWanted;
    if (layout.compact) {
        // Example: at minimumSizeHint's width, the room is exactly smallestTitlesWidth, 40, since
        // both subtract the same parts.
        const int room = capsuleWidth - horizontalInsets - iconWidth - 3 * spacing
            - compactSpacerMinimum - statusWidth;
        // A negative room clamps to 0, which paintEvent takes as no titles at all.
        titlesWidth = std::clamp(room, 0, titlesWidthWanted);
        // The router's name is cut as every name is, keeping both ends.
        const QString &deviceName = m_controller.state().deviceName;
        layout.titleLines = { elidedName(
            deviceName.isEmpty() ? m_controller.connection().vendor.displayName() : deviceName,
            titleFont(), titlesWidth) };
        // With accessibility text size the specs may wrap to three lines; otherwise they stay on
        // one, cut to the room.
        layout.specsLines = GlassKit::wrappedLines(specsText, specsFont(), titlesWidth,
                                                   m_accessibilityTextSize ? 3 : 1);
    } else {
        layout.titleLines = { titleText };
        layout.specsLines = { specsText };
    }

    const int textHeight = titlesHeight(int(layout.specsLines.size()));
    // The row is at least one title3 line tall, so the icon slot never shrinks under short text.
    const int rowHeight = std::max(
        { textHeight, QFontMetrics(Theme::font(Theme::TextStyle::title3)).height(), statusHeight });
    const int capsuleHeight = rowHeight + insets.top() + insets.bottom();
    layout.capsule = QRect((width - capsuleWidth) / 2, 0, capsuleWidth, capsuleHeight);

    const int left = layout.capsule.left() + insets.left();
    const int top = insets.top();
    layout.icon = QRect(left, top, iconWidth, rowHeight);
    layout.titles = QRect(left + iconWidth + spacing, top + (rowHeight - textHeight) / 2,
                          titlesWidth, textHeight);
    // QRect::right() is left + width - 1, hence the + 1 before taking the inset off.
    const int statusRight = layout.capsule.right() + 1 - insets.right();
    layout.status = QRect(statusRight - statusWidth, top + (rowHeight - statusHeight) / 2,
                          statusWidth, statusHeight);
    return layout;
}

QSize DeviceHeader::sizeHint() const
{
    const QMargins insets = GlassKit::floatingPanelInsets;
    // The insets are counted in the width, and the capped capsule width bounds it too.
    const int width
        = std::min(fullRowWidth() + insets.left() + insets.right(), maximumCapsuleWidth);
    return { width, heightForWidth(width) };
}

QSize DeviceHeader::minimumSizeHint() const
{
    const QMargins insets = GlassKit::floatingPanelInsets;
    // Insets plus 28 + 30 + 8 + 9 + 40, leaving the titles their smallest worthwhile width.
    const int width = insets.left() + insets.right() + iconWidth + 3 * compactSpacing
        + compactSpacerMinimum + dotLayoutSize + smallestTitlesWidth;
    return { width, heightForWidth(width) };
}

int DeviceHeader::heightForWidth(int width) const
{
    return layoutFor(width).capsule.height();
}

void DeviceHeader::refresh()
{
    setSpokenName(this, Text::spoken(title()));
    setSpokenDescription(this, Text::spoken(specs()));
    updateGeometry();
    // The status child is placed before the repaint, at the current width.
    placeStatus();
    update();
}

void DeviceHeader::placeStatus()
{
    const Layout layout = layoutFor(width());
    m_compact = layout.compact;
    // A cut name shows whole under the pointer; screen readers have it in the name.
    const QString shownTitle = title();
    // The tip appears only when the drawn first title line differs from the whole title, that is
    // when it was cut; the escaped name inside the rich-text wrapper shows any markup in it as
    // plain text.
    setToolTip(layout.titleLines.value(0, shownTitle) == shownTitle
                   ? QString()
                   : QStringLiteral("<qt>") + shownTitle.toHtmlEscaped() + QStringLiteral("</qt>"));
    m_pill->setVisible(!layout.compact);
    m_dot->setVisible(layout.compact);
    if (layout.compact) {
        // The dot keeps its own size, centred in the dotLayoutSize slot.
        QRect dot(QPoint(), m_dot->sizeHint());
        dot.moveCenter(layout.status.center());
        m_dot->setGeometry(dot);
    } else {
        m_pill->setGeometry(layout.status);
    }
}

void DeviceHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width may cross the compact threshold, so pill or dot and the tool tip are chosen
    // again.
    placeStatus();
}

void DeviceHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // These changes alter font metrics, the pill's size or the colours, all of which the layout
    // and spoken texts depend on.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange)
        refresh();
}

void DeviceHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout layout = layoutFor(width());
    GlassKit::paintFloatingPanel(painter, QRectF(layout.capsule));

    const int glyph = iconGlyphSize();
    const QPixmap icon = Symbols::pixmap(m_controller.connection().vendor.systemImage(), glyph,
                                         m_controller.connection().tint(), devicePixelRatioF());
    painter.drawPixmap(QPointF(layout.icon.left() + (layout.icon.width() - glyph) / 2.0,
                               layout.icon.top() + (layout.icon.height() - glyph) / 2.0),
                       icon);

    // The icon is still drawn when there is no room for the titles.
    if (layout.titles.width() <= 0)
        return;
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics specsMetrics(specsFont());
    int y = layout.titles.top();
    painter.setFont(titleFont());
    painter.setPen(Theme::label());
    if (!layout.titleLines.isEmpty())
        painter.drawText(QPoint(layout.titles.left(), y + titleMetrics.ascent()),
                         layout.titleLines.first());
    y += titleMetrics.height() + titlesSpacing;
    painter.setFont(specsFont());
    painter.setPen(Theme::secondaryLabel());
    for (const QString &line : layout.specsLines) {
        painter.drawText(QPoint(layout.titles.left(), y + specsMetrics.ascent()), line);
        // Specs lines advance by line spacing, matching titlesHeight's measure so the last line
        // fits the titles rectangle.
        y += specsMetrics.lineSpacing();
    }
}
