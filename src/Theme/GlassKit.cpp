/*
 * Shared drawing and state for the router views: a tint per level kind, a persisted matrix cell
 * size, floating-panel painting, a wrapper that caps the number of lines, an error banner, a zoom
 * control and a window backdrop with a tinted wash. MatrixCellSize reads and writes one QSettings
 * key and emits valueChanged. MatrixZoomControl steps that value within its bounds and re-enables
 * its buttons from the signal, so controls bound to the shared instance stay in step. ErrorBanner
 * wraps its message with wrappedLines for both sizing and painting, restarts a single-shot
 * dismissal timer whenever it is shown or told something, and raises accessibility alerts.
 */
#include "Theme/GlassKit.h"

#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/KeyboardRing.h"
#include "Theme/Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QShowEvent>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

namespace GlassKit {

namespace {

const QString cellSizeKey = QStringLiteral("matrixCellSize");

QSettings userDefaults()
{
    return QSettings(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
}

} // namespace

QColor levelTint(const RouterState &state, int levelIndex)
{
    // A level is matched by its index field, not by its position in the list. An index that no
    // level has gives the accent colour.
    for (const RouterLevel &level : state.levels) {
        if (level.index != levelIndex)
            continue;
        switch (level.kind) {
        case LevelKind::video:
            return Theme::blue();
        case LevelKind::audio:
            return Theme::green();
        case LevelKind::data:
            return Theme::orange();
        case LevelKind::multi:
            return Theme::purple();
        }
    }
    return Theme::accent();
}

MatrixCellSize &MatrixCellSize::shared()
{
    // The one instance bound to cellSizeKey, built on the first call and read from settings then.
    static MatrixCellSize instance(cellSizeKey);
    return instance;
}

MatrixCellSize::MatrixCellSize(const QString &settingsKey, double fallback, QObject *parent)
    : QObject(parent)
    , m_key(settingsKey)
    , m_value(fallback)
{
    // With an empty key nothing is read or stored, and the size stays at its fallback.
    if (m_key.isEmpty())
        return;
    bool ok = false;
    const double stored = userDefaults().value(m_key).toDouble(&ok);
    // A value that is not a number reads as the default, as a missing one does.
    if (ok && std::isfinite(stored))
        m_value = stored;
}

void MatrixCellSize::setValue(double value)
{
    // Non-finite values are ignored, and an equal value neither writes the setting nor emits. No
    // range is enforced here; MatrixZoomControl clamps before it calls this.
    if (!std::isfinite(value) || value == m_value)
        return;
    m_value = value;
    if (!m_key.isEmpty())
        userDefaults().setValue(m_key, value);
    emit valueChanged(value);
}

// --- Floating panels ---------------------------------------------------------------------

QColor floatingPanelFill()
{
    // Strong enough that cells and list text scrolling under a floating bar never compete
    // with its labels, with a trace of the wash left so it still reads as glass.
    return Theme::withAlpha(Theme::controlBackground(), 0.95);
}

void paintFloatingPanel(QPainter &painter, const QRectF &bounds, std::optional<qreal> cornerRadius)
{
    // An empty rect draws nothing, and painter state is saved and restored around the rest, so the
    // caller's pen, brush and hints are unchanged.
    if (bounds.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto pathIn = [&](const QRectF &rect) {
        // By default the radius is half the height (a capsule), and a given radius is capped
        // there: for a rect 28 tall, a radius of 20 becomes 14.
        const qreal radius
            = cornerRadius ? std::min(*cornerRadius, rect.height() / 2) : rect.height() / 2;
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        return path;
    };
    // A faint shadow lifts the panel off the content scrolling under it.
    painter.fillPath(pathIn(bounds.translated(0, 1)), QColor(0, 0, 0, 14));
    // The shadow is filled first, 1 point lower, so only a 1-point lip shows below the panel once
    // the fill covers it.
    painter.fillPath(pathIn(bounds), floatingPanelFill());
    // Stroked half a point in, so the 1-point line lies inside the edge.
    const QRectF outline = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor separator = Theme::separator();
    // The outline keeps 60% of the separator colour's own alpha.
    painter.setPen(QPen(Theme::withAlpha(separator, 0.6 * separator.alphaF()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pathIn(outline));
    painter.restore();
}

QStringList wrappedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    // Empty text, a width of 0 or less, or fewer than one line gives an empty list.
    if (text.isEmpty() || maxLines < 1 || width <= 0)
        return lines;
    QString laidOut = text;
    // Every kind of line break becomes QChar::LineSeparator, which QTextLayout breaks at; "\r\n"
    // goes first so it makes one break, not two.
    laidOut.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    laidOut.replace(QLatin1Char('\r'), QChar::LineSeparator);

    QTextLayout layout(laidOut, font);
    QTextOption option;
    // Breaks fall between words, or inside a word only when that word alone is wider than the
    // line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        if (lines.size() == maxLines - 1) {
            QString rest = laidOut.mid(start);
            const bool more = line.textStart() + line.textLength() < laidOut.size();
            if (more) {
                rest.replace(QChar::LineSeparator, QLatin1Char(' '));
                lines.append(metrics.elidedText(rest.trimmed(), Qt::ElideRight, width));
                break;
            }
        }
        QString piece = laidOut.mid(start, line.textLength());
        // Separators and the trailing spaces the layout leaves at a break are removed, so they
        // take no width when drawn.
        piece.remove(QChar::LineSeparator);
        while (!piece.isEmpty() && piece.back().isSpace())
            piece.chop(1);
        lines.append(piece);
    }
    layout.endLayout();
    return lines;
}

// --- ErrorBanner ---------------------------------------------------------------------------

namespace {
constexpr int bannerHorizontalInset = 14;
constexpr int bannerVerticalInset = 9;
constexpr int bannerIconGap = 6;
constexpr int bannerMaxLines = 2;

// A screen reader meets the banner as an alert named by its message, not as a filler.
class ErrorBannerAccessible final : public QAccessibleWidget
{
public:
    explicit ErrorBannerAccessible(QWidget *banner)
        : QAccessibleWidget(banner, QAccessible::AlertMessage)
    { }
};

QAccessibleInterface *errorBannerAccessible(const QString &key, QObject *object)
{
    // Qt passes the class name with its namespace, so the key includes "GlassKit::".
    if (key == QLatin1String("GlassKit::ErrorBanner") && object && object->isWidgetType())
        return new ErrorBannerAccessible(static_cast<QWidget *>(object));
    return nullptr;
}
} // namespace

ErrorBanner::ErrorBanner(const QString &message, QWidget *parent,
                         std::chrono::milliseconds dismissDelay)
    : QWidget(parent)
    , m_message(message)
    , m_wait(new QTimer(this))
{
    static const bool accessible = [] {
        QAccessible::installFactory(errorBannerAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    if (!message.isEmpty()) // built empty, it tells nothing until a message comes
        setAccessibleName(Text::spoken(message));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Height-for-width lets a layout ask the banner's height at the width it really gets, since
    // the message may wrap to two lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_wait->setObjectName(QStringLiteral("dismissWait"));
    // Single-shot: each start gives at most one dismissal, after the full delay.
    m_wait->setSingleShot(true);
    m_wait->setTimerType(Qt::PreciseTimer);
    m_wait->setInterval(dismissDelay);
    connect(m_wait, &QTimer::timeout, this, &ErrorBanner::dismiss);
}

void ErrorBanner::setMessage(const QString &message)
{
    // An unchanged message returns here without telling anything; report() handles a repeat.
    if (message == m_message)
        return;
    m_message = message;
    setAccessibleName(Text::spoken(message));
    // While shown, a new message restarts the countdown and alerts readers. While hidden, it is
    // only stored, and showEvent does both later.
    if (isVisible()) {
        m_wait->start();
        announce();
    }
    updateGeometry();
    update();
}

void ErrorBanner::report(const QString &message)
{
    // Read before setMessage, which makes m_message equal `message` in every case. A new message
    // is told inside setMessage, and a repeat is told here, so each report is told once.
    const bool again = message == m_message;
    setMessage(message);
    if (again && isVisible()) {
        m_wait->start();
        announce();
    }
}

int ErrorBanner::iconSize() const
{
    // The icon side equals the font's ascent, so the symbol stands as tall as the text above its
    // baseline.
    return QFontMetrics(font()).ascent();
}

QStringList ErrorBanner::linesFor(int width) const
{
    // For a width of 300 and a 12-point icon, the text gets 300 − 28 − 12 − 6 = 254 points,
    // clamped to at least 1.
    const int textWidth = width - 2 * bannerHorizontalInset - iconSize() - bannerIconGap;
    return wrappedLines(m_message, font(), std::max(textWidth, 1), bannerMaxLines);
}

QStringList ErrorBanner::lines() const
{
    return linesFor(width());
}

QSize ErrorBanner::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    // At a width of 1e6 only explicit line breaks wrap, so the widest of at most two lines sets
    // the width, with one point to spare.
    for (const QString &line : wrappedLines(m_message, font(), 1e6, bannerMaxLines))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = 2 * bannerHorizontalInset + iconSize() + bannerIconGap + widest + 1;
    return { width, heightForWidth(width) };
}

QSize ErrorBanner::minimumSizeHint() const
{
    // The minimum leaves room for "Error…" beside the icon.
    const int width = 2 * bannerHorizontalInset + iconSize() + bannerIconGap
        + QFontMetrics(font()).horizontalAdvance(QStringLiteral("Error…"));
    return { width, heightForWidth(width) };
}

int ErrorBanner::heightForWidth(int width) const
{
    // At least one line, so an empty message still gets a one-line banner.
    const int lineCount = std::max<int>(1, int(linesFor(width).size()));
    return 2 * bannerVerticalInset + lineCount * QFontMetrics(font()).lineSpacing();
}

void ErrorBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red = Theme::red();
    const QRectF bounds = QRectF(rect());
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    // The banner floats over the header and its controls: the window colour under the red
    // wash keeps whatever lies behind from showing through the message.
    QColor backing = Theme::windowBackground();
    backing.setAlpha(255);
    painter.fillPath(capsule, backing);
    painter.fillPath(capsule, Theme::withAlpha(red, 0.15));
    painter.setPen(QPen(Theme::withAlpha(red, 0.4), 1));
    const QRectF outline = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);

    const QFontMetricsF metrics(font());
    const QStringList textLines = lines();
    // The text block is centred vertically, and the icon is centred on its first line.
    const qreal textHeight = std::max<qsizetype>(1, textLines.size()) * metrics.lineSpacing();
    qreal y = (height() - textHeight) / 2;

    const int icon = iconSize();
    const QPixmap triangle = Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), icon,
                                             red, devicePixelRatioF());
    const qreal iconTop = y + (metrics.lineSpacing() - icon) / 2;
    painter.drawPixmap(QPointF(bannerHorizontalInset, iconTop), triangle);

    painter.setPen(red);
    painter.setFont(font());
    const qreal x = bannerHorizontalInset + icon + bannerIconGap;
    for (const QString &line : textLines) {
        // Each line is drawn at its baseline, y + ascent, then y steps down by the line spacing.
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

void ErrorBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release inside the banner dismisses it, so pressing and dragging off
    // cancels.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        dismiss();
    QWidget::mouseReleaseEvent(event);
}

void ErrorBanner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Every show restarts the countdown from its full delay.
    m_wait->start();
    // A window coming back from the taskbar brings nothing new to tell.
    if (!event->spontaneous())
        announce();
}

void ErrorBanner::announce()
{
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void ErrorBanner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hiding stops the countdown, so a hidden banner never asks to be dismissed.
    m_wait->stop();
}

void ErrorBanner::dismiss()
{
    // The banner neither hides nor deletes itself: it stops the timer and leaves that to whoever
    // receives dismissRequested.
    m_wait->stop();
    emit dismissRequested();
}

// --- MatrixZoomControl ---------------------------------------------------------------------

namespace {

// A symbol on a 34-point square, hit-testable all over, without button chrome.
class PlainSymbolButton final : public QAbstractButton
{
public:
    PlainSymbolButton(const QString &symbol, const QString &name, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setAccessibleName(name);
        setToolTip(name);
        // Tab focus only, so clicking a button does not take focus from the matrix.
        setFocusPolicy(Qt::TabFocus);
        KeyboardRing::follow(this);
        setFixedSize(34, 34);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = isEnabled() ? Theme::label() : Theme::tertiaryLabel();
        // A pressed button draws its symbol at half its alpha.
        if (isDown())
            color = Theme::withAlpha(color, color.alphaF() * 0.5);
        constexpr int glyph = 13; // the 13-point semibold row
        const QPixmap pixmap = Symbols::pixmap(m_symbol, glyph, color, devicePixelRatioF());
        // The 13-point glyph is centred in the 34-point square, (34 − 13) / 2 = 10.5 points in
        // from each edge.
        painter.drawPixmap(QPointF((width() - glyph) / 2.0, (height() - glyph) / 2.0), pixmap);
        if (hasFocus() && KeyboardRing::shown(this)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Theme::focusRing(), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 6, 6);
        }
    }

private:
    QString m_symbol;
};

} // namespace

MatrixZoomControl::MatrixZoomControl(bool embedded, MatrixCellSize &cellSize, double minCell,
                                     double maxCell, QWidget *parent)
    : QWidget(parent)
    , m_embedded(embedded)
    , m_cellSize(cellSize)
    , m_minCell(minCell)
    , m_maxCell(maxCell)
{
    setFont(Theme::font(Theme::TextStyle::body, QFont::DemiBold));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(2);
    // Embedded, the control has no margins and paints no panel; floating, it is inset by the panel
    // insets.
    row->setContentsMargins(embedded ? QMargins() : floatingPanelInsets);

    m_smaller = new PlainSymbolButton(QStringLiteral("minus"), tr("Smaller cells"), this);
    // The grid symbol is painted into a gap of the row: a widget would be read aloud.
    const int gridSize = int(Theme::pointSize(Theme::TextStyle::caption));
    // A spacer gets no layout spacing of its own: the gaps beside it are part of it.
    m_grid = new QSpacerItem(gridSize + 2 * row->spacing(), gridSize, QSizePolicy::Fixed,
                             QSizePolicy::Fixed);
    m_larger = new PlainSymbolButton(QStringLiteral("plus"), tr("Larger cells"), this);
    row->addWidget(m_smaller, 0, Qt::AlignVCenter);
    row->addItem(m_grid);
    row->addWidget(m_larger, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(m_smaller, &QAbstractButton::clicked, this, [this] { step(-matrixCellStep); });
    connect(m_larger, &QAbstractButton::clicked, this, [this] { step(matrixCellStep); });
    // The buttons follow the shared value, so a change made anywhere updates their enabled state.
    connect(&m_cellSize, &MatrixCellSize::valueChanged, this, &MatrixZoomControl::updateButtons);
    updateButtons();
}

void MatrixZoomControl::step(double delta)
{
    const double current = m_cellSize.value();
    // The step is clamped only on the side it moves toward: with a minimum of 20 and a size of 22,
    // a step of −4 gives 20.
    const double next
        = delta < 0 ? std::max(m_minCell, current + delta) : std::min(m_maxCell, current + delta);
    m_cellSize.setValue(next);
}

void MatrixZoomControl::updateButtons()
{
    const double current = m_cellSize.value();
    // Each button is disabled once its bound is reached.
    m_smaller->setEnabled(current > m_minCell);
    m_larger->setEnabled(current < m_maxCell);
}

void MatrixZoomControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_embedded)
        paintFloatingPanel(painter, QRectF(rect()));
    // The spacer's geometry is set by the layout; the symbol is drawn as the largest centred
    // square in it.
    const QRect gap = m_grid->geometry();
    const int size = std::min(gap.width(), gap.height());
    painter.drawPixmap(gap.left() + (gap.width() - size) / 2, gap.top() + (gap.height() - size) / 2,
                       Symbols::pixmap(QStringLiteral("square.grid.3x3"), size,
                                       Theme::secondaryLabel(), devicePixelRatioF()));
}

// --- RouterBackdrop ------------------------------------------------------------------------

RouterBackdrop::RouterBackdrop(const QColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_tint(tint)
{
    // The widget declares itself opaque, so paintEvent must fill every pixel of the dirty rect,
    // which the window colour does first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RouterBackdrop::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void RouterBackdrop::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Theme::windowBackground());
    // An invalid tint leaves only the plain window colour.
    if (!m_tint.isValid())
        return;
    // The wash runs from the top edge to the middle. Extra stops ease it out the way the
    // blurred gradient does, so it has no visible end.
    const qreal middle = height() / 2.0;
    QLinearGradient wash(0, 0, 0, middle);
    constexpr qreal peak = 0.16;
    for (int i = 0; i <= 8; ++i) {
        const qreal t = i / 8.0;
        // This is 1 − smoothstep(t). Alpha is 0.16 at the top (t = 0), 0.08 at t = 0.5 and 0 at
        // the middle (t = 1).
        const qreal eased = 1 - t * t * (3 - 2 * t);
        wash.setColorAt(t, Theme::withAlpha(m_tint, peak * eased));
    }
    // Only the top half is filled, clipped to the dirty rect.
    painter.fillRect(QRectF(0, 0, width(), middle).intersected(QRectF(event->rect())), wash);
}

} // namespace GlassKit
