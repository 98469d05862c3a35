/*
 * Lays out and paints a router crosspoint matrix: a grid of cells, one per source and destination
 * pair, with source headers above it and destination headers beside it. Geometry describes the
 * unscrolled field. Placement adds the viewport size and scroll offset to give on-screen rects and
 * hit tests; in its QPoint positions, -1 in x means a destination header and -1 in y means a
 * source header. The free functions turn RouterController state into row data, take actions and
 * spoken text. Painter draws cells, headers and the corner, and caches the rendered pixmaps by
 * look, tint and size until the device pixel ratio changes or reset() runs.
 */
#include "Views/Matrix/CrosspointCells.h"

#include "Controllers/RouterController.h"
#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/Controls.h"
#include "Theme/PaintedText.h"
#include "Theme/Theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Crosspoint {

namespace {

// Shown as the routed label of a destination that has been read and has no source; notRead takes
// its place while the route is unknown.
const QString noRoute = QStringLiteral("\u2014");
const QString notRead = QStringLiteral("Not read yet");

// Symbols are sized like text of the given point size.
int symbolPixels(double points)
{
    // A 9-point symbol gets 10 pixels. lround rounds halves away from zero, so 12.5 points gives
    // 14.
    return int(std::lround(points + 1));
}

// Setting no pen keeps the fill's edge unstroked. The painter keeps this pen and brush afterwards,
// and later drawing relies on setting its own.
void fillRounded(QPainter &p, const QRectF &rect, double radius, const QBrush &brush)
{
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawRoundedRect(rect, radius, radius);
}

// A border that stays inside the shape, as an inner stroke does.
void strokeInside(QPainter &p, const QRectF &rect, double radius, const QColor &color, double width)
{
    // The pen is centred on the path, so insetting by half the width keeps the whole stroke inside
    // rect. The radius shrinks by the same amount, but never below zero, so the inner curve
    // follows the outer one.
    const double half = width / 2;
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    const double inner = std::max(0.0, radius - half);
    p.drawRoundedRect(rect.adjusted(half, half, -half, -half), inner, inner);
}

// Caps the corner radius at half the shorter side: a 12 by 30 rect asked for 10 gets 6, so a
// corner never takes more than the shape has.
double radiusFor(const QRectF &rect, double wanted)
{
    return std::min(wanted, std::min(rect.width(), rect.height()) / 2);
}

// A crosspoint whose route is not read yet: a dashed outline, neither the lit nor the
// filled unlit look, so that it claims nothing about the router.
void unknownOutline(QPainter &p, const QRectF &rect, double radius)
{
    QPen pen(Theme::withAlpha(Theme::secondaryLabel(), 0.5), 1, Qt::DashLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel dashed line on pixel centres inside rect.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace

// NaN and infinities fall back to 44. Any finite size is clamped to the smallest and largest
// drawable cell.
double drawableCellSize(double size)
{
    if (!std::isfinite(size))
        return 44;
    return std::clamp(size, smallestDrawableCell, largestDrawableCell);
}

// NaN and infinities give no gap. A negative gap becomes 0, and a gap is never wider than the
// largest drawable cell.
double drawableGap(double gap)
{
    if (!std::isfinite(gap))
        return 0;
    return std::clamp(gap, 0.0, largestDrawableCell);
}

// Uses the same points + 1 pixel sizing as symbolPixels, so text and symbols of one point size
// match, and is never under 1 pixel. The weight is set again on the result so it carries the
// requested weight.
QFont systemFont(double points, QFont::Weight weight)
{
    QFont font = Theme::font(Theme::TextStyle::body, weight);
    font.setPixelSize(std::max(1, int(std::lround(points + 1))));
    font.setWeight(weight);
    return font;
}

// The widest digit's advance times the digit count, at least 22. For example, 128 has 3 digits, so
// a 6.2-pixel widest digit gives ceil(18.6) = 19, raised to 22. A number of 0 or below is measured
// as one digit.
double destinationNumberWidth(int widestNumber)
{
    // Every number of as many digits fits: digits need not share one width in every face.
    const QFontMetricsF metrics(systemFont(10, QFont::Bold));
    double digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    const qsizetype digits = QString::number(std::max(1, widestNumber)).size();
    return std::max(22.0, std::ceil(digit * double(digits)));
}

// Example: width 200 and number width 22 leave 200 - 10 - 22 - 8 - 10 = 150 unlocked. A lock takes
// 10 + 8 = 18 more, leaving 132. A header too narrow for its insets gives 0.
double destinationLabelRoom(double width, double numberWidth, bool locked)
{
    // Inset 10 on both sides, 8 after the number, and the lock with 8 before it.
    const double lock = locked ? symbolPixels(9) + 8 : 0;
    return std::max(0.0, width - 10 - numberWidth - 8 - lock - 10);
}

// The column header's rotated label runs along its height; 36 of it is kept for insets and the
// number row, so headers up to 36 tall leave no room.
double sourceLabelRoom(double height)
{
    return std::max(0.0, height - 36);
}

// Painter::reset draws with these same fonts, so the elision here measures with the font the text
// is painted in.
QFont destinationLabelFont()
{
    return systemFont(12.5, QFont::DemiBold);
}

QFont sourceLabelFont()
{
    return systemFont(11, QFont::Medium);
}

// drawRowHeader calls this with the header's own width and lock state, so the name is cut to the
// same room it is drawn in.
QString destinationHeaderName(const QString &label, double width, double numberWidth, bool locked)
{
    // Rounded down: a text that needs a fraction more than the room has is drawn cut.
    return elidedName(label, QFontMetrics(destinationLabelFont()),
                      int(destinationLabelRoom(width, numberWidth, locked)));
}

// The height is passed because the source label is drawn rotated along the column header's height.
QString sourceHeaderName(const QString &label, double height)
{
    return elidedName(label, QFontMetrics(sourceLabelFont()), int(sourceLabelRoom(height)));
}

// --- Geometry ------------------------------------------------------------------------------

QSizeF Geometry::fieldSize() const
{
    // columnAt treats each pitch as a cell followed by its gap, so the field drops the gap after
    // the last cell. With no rows or columns, max keeps the size at 0 rather than -gap.
    return { std::max(0.0, pitch() * columns - gap), std::max(0.0, pitch() * rows - gap) };
}

QSizeF Geometry::contentSize() const
{
    const QSizeF field = fieldSize();
    // Example: destWidth 200, gap 4 and 10 columns at pitch 48 give a field 476 wide, so the width
    // is 200 + 4 + 476 + 24 = 704. With no columns only destWidth and the 24 remain.
    const double width = destWidth + (columns > 0 ? gap + field.width() : 0) + 24;
    const double height = headerHeight + (rows > 0 ? gap + field.height() : 0) + clearance;
    return { width, height };
}

QRectF Geometry::cellRect(int column, int row) const
{
    // In field coordinates: the top-left of cell (0, 0) is the origin, and scroll is not applied.
    return { pitch() * column, pitch() * row, cell, cell };
}

std::optional<int> Geometry::columnAt(double fieldX) const
{
    // The negated comparison rejects NaN as well as negative x.
    if (!(fieldX >= 0))
        return std::nullopt;
    // Example with cell 44 and gap 4 (pitch 48): x 47 falls in column 0 at offset 47 ≥ 44, which
    // is gap, so no column; x 48 is column 1 at offset 0.
    const double column = std::trunc(fieldX / pitch());
    // A cell spans [start, start + cell): the pixel at `cell` is the gap's first, painted as gap.
    if (column >= columns || fieldX - pitch() * column >= cell)
        return std::nullopt;
    return int(column);
}

std::optional<int> Geometry::rowAt(double fieldY) const
{
    if (!(fieldY >= 0))
        return std::nullopt;
    // Same rule as columnAt, along y: NaN, negatives, rows past the last and the gap below each
    // cell give no row.
    const double row = std::trunc(fieldY / pitch());
    if (row >= rows || fieldY - pitch() * row >= cell)
        return std::nullopt;
    return int(row);
}

std::optional<QPoint> Geometry::hit(QPointF fieldPoint) const
{
    const std::optional<int> column = columnAt(fieldPoint.x());
    const std::optional<int> row = rowAt(fieldPoint.y());
    // A point in a gap on either axis hits nothing, even if the other axis lands inside a cell.
    if (!column || !row)
        return std::nullopt;
    return QPoint(*column, *row);
}

// --- Placement in the viewport --------------------------------------------------------------

QRectF Placement::crosspointArea() const
{
    // The part of the viewport right of the destination column and its gap, and below the source
    // headers. Width and height are clamped at 0 when the viewport is smaller than the headers.
    const double left = geometry.destWidth + geometry.gap;
    return { left, geometry.headerHeight, std::max(0.0, size.width() - left),
             std::max(0.0, size.height() - geometry.headerHeight) };
}

QRectF Placement::sourceHeaderArea() const
{
    // Spans the same horizontal extent as the crosspoint area, so source headers clip where the
    // cells do.
    const QRectF area = crosspointArea();
    return { area.left(), 0, area.width(), geometry.headerHeight };
}

QRectF Placement::destinationHeaderArea() const
{
    // Unlike headerColumnBand, this stops at destWidth and leaves out the gap between the headers
    // and the cells.
    const QRectF band = headerColumnBand();
    return { 0, band.top(), geometry.destWidth, band.height() };
}

QRectF Placement::headerColumnBand() const
{
    // Everything left of the crosspoint area at the cells' height, the gap included; positionAt
    // finds nothing in that gap.
    const QRectF area = crosspointArea();
    return { 0, area.top(), area.left(), area.height() };
}

QRectF Placement::cellRect(int column, int row) const
{
    // Moves field coordinates into the viewport: shifted by the field's origin, then back by the
    // scroll offset.
    return geometry.cellRect(column, row).translated(geometry.fieldOrigin() - scroll);
}

QRectF Placement::sourceHeaderRect(int column) const
{
    // Follows horizontal scroll only; a source header always sits at the top of the viewport.
    const double x = geometry.fieldOrigin().x() - scroll.x() + geometry.pitch() * column;
    return { x, 0, geometry.cell, geometry.headerHeight };
}

QRectF Placement::destinationHeaderRect(int row) const
{
    // Follows vertical scroll only; a destination header always starts at x 0.
    const double y = geometry.fieldOrigin().y() - scroll.y() + geometry.pitch() * row;
    return { 0, y, geometry.destWidth, geometry.cell };
}

bool Placement::columnInSight(int column) const
{
    // An index outside the grid is never in sight. Otherwise the header's centre must lie in the
    // half-open span of the crosspoint area, so a column scrolled more than half under the
    // destination headers counts as hidden.
    if (column < 0 || column >= geometry.columns)
        return false;
    const QRectF area = crosspointArea();
    const double middle = sourceHeaderRect(column).center().x();
    return middle >= area.left() && middle < area.right();
}

bool Placement::rowInSight(int row) const
{
    if (row < 0 || row >= geometry.rows)
        return false;
    const QRectF area = crosspointArea();
    const double middle = destinationHeaderRect(row).center().y();
    return middle >= area.top() && middle < area.bottom();
}

bool Placement::inSight(QPoint position) const
{
    // A destination header (-1, row) needs only its row in sight, and a source header only its
    // column. The corner (-1, -1) fails rowInSight, because -1 is out of range.
    if (position.x() == -1)
        return rowInSight(position.y());
    if (position.y() == -1)
        return columnInSight(position.x());
    return columnInSight(position.x()) && rowInSight(position.y());
}

QRectF Placement::shownRect(QPoint position) const
{
    // Only the part of the item not scrolled under the headers or past the viewport's edge; it may
    // be empty.
    if (position.x() == -1)
        return destinationHeaderRect(position.y()) & destinationHeaderArea();
    if (position.y() == -1)
        return sourceHeaderRect(position.x()) & sourceHeaderArea();
    return cellRect(position.x(), position.y()) & crosspointArea();
}

// Returns (-1, -1) for the corner, (column, -1) for a source header, (-1, row) for a destination
// header, or a cell. It returns nothing outside the viewport, in a gap, or for an item whose
// centre is out of sight. The corner is returned before that sight check, since inSight would
// reject it.
std::optional<QPoint> Placement::positionAt(QPointF point) const
{
    // Written as a negated conjunction so that NaN coordinates are rejected too.
    if (!(point.x() >= 0 && point.y() >= 0 && point.x() < size.width()
          && point.y() < size.height()))
        return std::nullopt;
    // Undoes the scroll and origin from cellRect, so Geometry can hit-test in field coordinates.
    const QPointF field = point + scroll - geometry.fieldOrigin();
    const QRectF area = crosspointArea();
    std::optional<QPoint> position;
    if (point.y() < area.top()) {
        if (point.x() < area.left())
            return QPoint(-1, -1);
        if (const std::optional<int> column = geometry.columnAt(field.x()))
            position = QPoint(*column, -1);
    } else if (point.x() < area.left()) {
        // Beside the headers lies the gap the band covers.
        if (point.x() >= geometry.destWidth)
            return std::nullopt;
        if (const std::optional<int> row = geometry.rowAt(field.y()))
            position = QPoint(-1, *row);
    } else {
        position = geometry.hit(field);
    }
    // An item mostly hidden under a header or past the edge cannot be picked, even where part of
    // it still shows.
    if (position && !inSight(*position))
        return std::nullopt;
    return position;
}

// --- Data and actions ----------------------------------------------------------------------

CrosspointRow crosspointRow(const RouterController &controller, int destination)
{
    // Reads every flag for one destination at the controller's primary level. routed is empty when
    // the state holds no source for it, and unknown is set while that level is not read.
    const RouterState &state = controller.state();
    CrosspointRow row;
    row.routed = state.source(destination, controller.primaryLevel());
    row.unknown = !state.isRead(destination, controller.primaryLevel());
    row.locked = state.isLocked(destination);
    row.pendingRow = controller.pendingDestination() == destination;
    row.armed = armedSource(controller);
    return row;
}

CrosspointState crosspointState(const RouterController &controller, int source, int destination)
{
    // Builds the whole row, then selects the one source from it.
    return crosspointState(crosspointRow(controller, destination), source);
}

RowData rowData(const RouterController &controller, const Port &destination, bool panelActive)
{
    const RouterState &state = controller.state();
    const CrosspointRow crosspoints = crosspointRow(controller, destination.index);
    RowData row;
    row.dest = destination;
    row.routed = crosspoints.routed;
    row.unknown = crosspoints.unknown;
    // A routed source index outside the source list keeps this dash or notRead label instead of a
    // real name.
    row.routedLabel = row.unknown ? notRead : noRoute;
    if (row.routed && *row.routed >= 0 && *row.routed < state.sources.size())
        row.routedLabel = state.sources.at(*row.routed).label;
    // Set only while the panel is active and the routed source has no visible source row.
    row.offPanelFeed
        = panelActive && row.routed && !controller.visibleSourceRow(*row.routed).has_value();
    row.locked = crosspoints.locked;
    row.isPendingDest = crosspoints.pendingRow;
    return row;
}

std::optional<int> armedSource(const RouterController &controller)
{
    // A stored pending source counts as armed only while a destination is pending too.
    return controller.pendingDestination() ? controller.pendingSource() : std::nullopt;
}

void crosspointAction(RouterController &controller, int source, int destination)
{
    // In confirm mode the pair is only staged: the pending destinations are cleared, then the
    // single destination and its source are set. In any other mode the route is taken at once.
    if (controller.takeMode() == TakeMode::confirm) {
        controller.setPendingDestinations({});
        controller.setPendingDestination(destination);
        controller.setPendingSource(source);
        return;
    }
    controller.take(source, destination);
}

QString signalHelp(const RouterState &state, const Port &source)
{
    // With no status entry for the source, the help offers renaming instead of describing a
    // signal. A present signal with no format reads "Signal present".
    const auto status = state.inputStatus.constFind(source.index);
    if (status == state.inputStatus.cend())
        return QStringLiteral("Double-click to rename");
    if (!status->present)
        return QStringLiteral("No signal");
    if (!status->format)
        return QStringLiteral("Signal present");
    return QStringLiteral("Signal: ") + *status->format;
}

QString spokenConnection(const CrosspointState &state)
{
    // An unread route reports notRead whatever connected holds.
    if (state.unknown)
        return notRead;
    return state.connected ? QStringLiteral("Connected") : QStringLiteral("Not connected");
}

QString spokenState(const CrosspointState &state)
{
    // Staged and locked are appended in that order, e.g. "Connected, staged, locked".
    QString text = spokenConnection(state);
    if (state.pending)
        text += QStringLiteral(", staged");
    if (state.locked)
        text += QStringLiteral(", locked");
    return text;
}

QString spokenRowName(const RouterState &state, const RowData &row)
{
    // The number is spoken 1-based. The same range check as rowData decides whether the row says
    // ", from" and the routed label; otherwise it says "not read yet" or "no source".
    const QString name = QString::number(row.dest.index + 1) + u' ' + Text::spoken(row.dest.label);
    if (row.routed && *row.routed >= 0 && *row.routed < state.sources.size())
        return name + QStringLiteral(", from ") + Text::spoken(row.routedLabel);
    return name + (row.unknown ? QStringLiteral(", not read yet") : QStringLiteral(", no source"));
}

QString spokenRowMarks(const RowData &row)
{
    QStringList marks;
    if (row.locked)
        marks.append(QStringLiteral("locked"));
    if (row.offPanelFeed)
        marks.append(QStringLiteral("fed from outside the panel"));
    QString text = marks.join(QStringLiteral(", "));
    // Only the first mark is capitalised, e.g. "Locked, fed from outside the panel". A row with no
    // marks gives an empty string.
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

QString spokenSourceName(const RouterState &state, const Port &source)
{
    const QString name = QString::number(source.index + 1) + u' ' + Text::spoken(source.label);
    // The signal text is added only when a status exists, so the rename hint from signalHelp is
    // never spoken here.
    if (!state.inputStatus.contains(source.index))
        return name;
    return name + QStringLiteral(", ") + signalHelp(state, source);
}

// --- Painter -------------------------------------------------------------------------------

Painter::Painter()
{
    // The fonts must be set before any drawing, since every draw method measures with them.
    reset();
}

void Painter::reset()
{
    // Re-reads every font and empties the symbol, sprite and header caches, so later drawing
    // renders afresh instead of reusing pixmaps made with old fonts or colours.
    m_destLabel = destinationLabelFont();
    m_routedLabel = systemFont(10, QFont::Normal);
    m_destNumber = systemFont(10, QFont::Bold);
    m_sourceLabel = sourceLabelFont();
    m_sourceNumber = systemFont(11, QFont::Bold);
    m_cornerLabel = systemFont(9, QFont::Bold);
    m_symbols.clear();
    m_sprites.clear();
    m_headers.clear();
}

void Painter::drawSprite(QPainter &p, const QRectF &rect, quint32 look, const QColor &tint,
                         const std::function<void(QPainter &, const QRectF &)> &draw)
{
    // Room for strokes centred on the shape's edge.
    constexpr double margin = 2;
    // Painting on no device counts as ratio 1. The cache keeps pixmaps for one ratio only.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Any ratio change, or more than 512 entries, drops the whole cache rather than evicting
    // single entries.
    if (ratio != m_spriteRatio || m_sprites.size() > 512) {
        // A new screen, or the sizes a zoom animation went through: start afresh.
        m_sprites.clear();
        m_spriteRatio = ratio;
    }
    // Position is not part of the key, so every cell with the same look, tint and size shares one
    // pixmap. Sizes are kept in hundredths, so 44.004 and 44 both give 4400.
    const SpriteKey key { look, tint.rgba(),
                          QSize(int(std::lround(rect.width() * 100)),
                                int(std::lround(rect.height() * 100))) };
    auto found = m_sprites.constFind(key);
    if (found == m_sprites.cend()) {
        const QSizeF logical(rect.width() + 2 * margin, rect.height() + 2 * margin);
        // toSize rounds, and the extra device pixel keeps a fraction lost to rounding inside the
        // pixmap.
        QPixmap sprite((logical * ratio).toSize() + QSize(1, 1));
        sprite.setDevicePixelRatio(ratio);
        sprite.fill(Qt::transparent);
        QPainter painter(&sprite);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, QRectF(QPointF(margin, margin), rect.size()));
        painter.end();
        found = m_sprites.insert(key, sprite);
    }
    // The pixmap was drawn with its shape at (margin, margin), so it is placed margin up and left
    // to land the shape on rect.
    p.drawPixmap(rect.topLeft() - QPointF(margin, margin), *found);
}

void Painter::drawCached(QPainter &p, const QRectF &rect, const QString &content,
                         const QColor &tint,
                         const std::function<void(QPainter &, const QRectF &)> &draw)
{
    // Room for the sprite's margin behind the header.
    constexpr double margin = 2;
    // Unlike the sprites, this cache is bounded by the kilobyte cost given to QCache, not by an
    // entry count; only a ratio change clears it here.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (ratio != m_headerRatio) {
        m_headers.clear();
        m_headerRatio = ratio;
    }
    // The content string comes first, then tint and size in hundredths, each separated by '|' or
    // 'x', so the numeric fields cannot run together.
    const QString key = content + QLatin1Char('|') + QString::number(tint.rgba()) + QLatin1Char('|')
        + QString::number(std::lround(rect.width() * 100)) + QLatin1Char('x')
        + QString::number(std::lround(rect.height() * 100));
    const QPixmap *found = m_headers.object(key);
    if (!found) {
        const QSizeF logical(rect.width() + 2 * margin, rect.height() + 2 * margin);
        auto *header = new QPixmap((logical * ratio).toSize() + QSize(1, 1));
        header->setDevicePixelRatio(ratio);
        header->fill(Qt::transparent);
        QPainter painter(header);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, QRectF(QPointF(margin, margin), rect.size()));
        painter.end();
        // The cost is the pixmap's 4 bytes per device pixel: 100 by 50 pixels is 20,000 bytes, 19
        // KB. Tiny headers still cost 1.
        const qsizetype kilobytes
            = std::max<qsizetype>(1, qsizetype(header->width()) * header->height() * 4 / 1024);
        if (!m_headers.insert(key, header, kilobytes))
            return; // larger than the whole budget: drawn once, never kept
        // Fetched back from the cache, which owns the pixmap once it is inserted.
        found = m_headers.object(key);
        if (!found)
            return;
    }
    p.drawPixmap(rect.topLeft() - QPointF(margin, margin), *found);
}

QPixmap Painter::symbol(QPainter &p, const QString &name, int size, const QColor &color)
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Keyed by name, pixel size, colour and device pixel ratio. Only reset() empties this cache.
    const QString key = Text::format(QStringLiteral("%1:%2:%3:%4"), name, size, color.rgba(), dpr);
    auto found = m_symbols.constFind(key);
    if (found != m_symbols.cend())
        return *found;
    const QPixmap pixmap = Symbols::pixmap(name, size, color, dpr);
    m_symbols.insert(key, pixmap);
    return pixmap;
}

void Painter::cell(QPainter &p, const QRectF &rect, const CellLook &look, const QColor &tint)
{
    // Only a connection strictly between 0 and 1 cross-fades. At 0.3 the unconnected look draws at
    // 70% and the connected one at 30% of the current opacity. The recursive calls clear
    // connection, so they take the plain paths; 0 and 1 use state.connected as is.
    if (look.connection && *look.connection > 0 && *look.connection < 1) {
        // Mid-move: the unconnected look fades out as the connected one fades in.
        const double amount = *look.connection;
        const qreal opacity = p.opacity();
        CellLook resting = look;
        resting.connection.reset();
        resting.state.connected = false;
        p.setOpacity(opacity * (1 - amount));
        cell(p, rect, resting, tint);
        resting.state.connected = true;
        p.setOpacity(opacity * amount);
        cell(p, rect, resting, tint);
        p.setOpacity(opacity);
        return;
    }
    // A hovered cell grows by a different amount each frame, so it is drawn directly rather than
    // cached.
    if (look.hover > 0) {
        drawCell(p, rect, look, tint);
        return;
    }
    const CrosspointState &state = look.state;
    // The five flags fill the low bits. The value in bits 8 and up keeps kinds apart in the shared
    // sprite cache: 1 here, 2 for canvasCell, 3 for row and 4 for column header backgrounds. On
    // this path hover is 0, so the state alone fixes the look.
    const quint32 bits = quint32(state.connected) | quint32(state.pending) << 1
        | quint32(state.highlighted) << 2 | quint32(state.locked) << 3 | quint32(state.unknown) << 4
        | 1u << 8;
    drawSprite(p, rect, bits, tint, [this, look, tint](QPainter &sprite, const QRectF &at) {
        drawCell(sprite, at, look, tint);
    });
}

void Painter::drawCell(QPainter &p, const QRectF &rect, const CellLook &look, const QColor &tint)
{
    const CrosspointState &state = look.state;
    QRectF shape = rect;
    // Only unconnected cells grow, by up to 7% of the size: at full hover a 44-pixel cell gains
    // 3.08, 1.54 on each side.
    if (look.hover > 0 && !state.connected) {
        const double grow = 0.07 * look.hover;
        shape.adjust(-rect.width() * grow / 2, -rect.height() * grow / 2, rect.width() * grow / 2,
                     rect.height() * grow / 2);
    }
    const double radius = radiusFor(shape, 10);

    // Fill by priority: a connected cell gets a gradient lighter at the top, a highlighted one a
    // tint wash, an unknown one nothing, and any other cell a quaternary fill from 45% to 90%
    // alpha as hover rises.
    if (state.connected) {
        QLinearGradient gradient(shape.topLeft(), shape.bottomLeft());
        gradient.setColorAt(0, tint.lighter(122));
        gradient.setColorAt(1, tint);
        fillRounded(p, shape, radius, gradient);
    } else if (state.highlighted) {
        fillRounded(p, shape, radius, Theme::withAlpha(tint, 0.16));
    } else if (!state.unknown) {
        fillRounded(p, shape, radius,
                    Theme::withAlpha(Theme::quaternaryFill(), 0.45 + 0.45 * look.hover));
    }

    // Only one outline is drawn: pending wins over connected, connected over unknown, and the
    // plain separator line comes last.
    if (state.pending)
        strokeInside(p, shape, radius, tint, 2.5);
    else if (state.connected)
        strokeInside(p, shape, radius, Theme::withAlpha(Qt::white, 0.25), 1);
    else if (state.unknown)
        unknownOutline(p, shape, radius);
    else
        strokeInside(p, shape, radius, Theme::withAlpha(Theme::separator(), 0.4), 1);

    if (state.connected) {
        // The white dot is 22% of the cell's width. A faint shadow one pixel larger on each side
        // and half a pixel lower is drawn first. A lock shows only on an unconnected cell, so the
        // dot is never covered.
        const double diameter = shape.width() * 0.22;
        QRectF dot(0, 0, diameter, diameter);
        dot.moveCenter(shape.center());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawEllipse(dot.translated(0, 0.5).adjusted(-1, -1, 1, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(dot);
    } else if (state.locked) {
        lockMark(p, shape);
    }
}

void Painter::lockMark(QPainter &p, const QRectF &cell)
{
    // The lock is centred by its logical size, its device pixels divided by their ratio, so it
    // stays centred at any screen scale.
    const QPixmap lock = symbol(p, QStringLiteral("lock.fill"), symbolPixels(9),
                                Theme::withAlpha(Theme::orange(), 0.6));
    const QSizeF size = QSizeF(lock.size()) / lock.devicePixelRatio();
    p.drawPixmap(
        QPointF(cell.center().x() - size.width() / 2, cell.center().y() - size.height() / 2), lock);
}

void Painter::canvasCell(QPainter &p, const QRectF &cell, const CrosspointState &state,
                         const QColor &tint)
{
    // The field's plainer look: no gradient, border or shadow. A lock shows as the cells
    // show it, so that no form hides one.
    const bool connected = state.connected;
    const bool washed = state.highlighted;
    const bool pending = state.pending;
    const bool locked = state.locked;
    const bool unknown = state.unknown;
    // The bits differ in order from cell()'s, but the tag 2 in bits 8 and up keeps the two sets of
    // keys apart in the sprite cache.
    const quint32 bits = quint32(connected) | quint32(washed) << 1 | quint32(pending) << 2
        | quint32(locked) << 3 | quint32(unknown) << 4 | 2u << 8;
    drawSprite(p, cell, bits, tint, [=, this](QPainter &p, const QRectF &rect) {
        const double radius = radiusFor(rect, 10);
        if (connected) {
            fillRounded(p, rect, radius, tint);
            // A radius of 11% gives the same 22% dot diameter as drawCell.
            const double r = rect.width() * 0.11;
            p.setBrush(Qt::white);
            p.drawEllipse(rect.center(), r, r);
        } else if (washed) {
            fillRounded(p, rect, radius, Theme::withAlpha(tint, 0.16));
        } else if (!unknown) {
            fillRounded(p, rect, radius, Theme::withAlpha(Theme::label(), 0.07));
        }
        // A pending outline replaces the dashed unknown one.
        if (unknown && !pending)
            unknownOutline(p, rect, radius);
        if (pending) {
            // This stroke is centred on the rect's edge, so half of it lies in the sprite's
            // margin.
            p.setPen(QPen(tint, 2.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(rect, radius, radius);
        }
        if (locked && !connected)
            lockMark(p, rect);
    });
}

void Painter::rowHeader(QPainter &p, const QRectF &rect, const RowData &row, double numberWidth,
                        const QColor &tint)
{
    // The label's length keeps the two texts apart whatever they hold.
    const QString key = Text::format(QStringLiteral("r%1|%2|%3|%4|"), row.dest.index,
                                     quint32(row.locked) | quint32(row.isPendingDest) << 1
                                         | quint32(row.offPanelFeed) << 2,
                                     numberWidth, row.dest.label.size())
        + row.dest.label + row.routedLabel;
    drawCached(p, rect, key, tint,
               [this, &row, numberWidth, &tint](QPainter &painter, const QRectF &at) {
                   drawRowHeader(painter, at, row, numberWidth, tint);
               });
}

void Painter::drawRowHeader(QPainter &p, const QRectF &rect, const RowData &row, double numberWidth,
                            const QColor &tint)
{
    const bool pending = row.isPendingDest;
    // The background is a sprite of its own, shared by every row header of the same size, tint and
    // pending state, inside the cached header pixmap.
    drawSprite(p, rect, quint32(pending) | 3u << 8, tint,
               [pending, tint](QPainter &p, const QRectF &shape) {
                   const double radius = radiusFor(shape, 9);
                   fillRounded(p, shape, radius, Theme::withAlpha(Theme::windowBackground(), 0.96));
                   fillRounded(p, shape, radius,
                               pending ? Theme::withAlpha(tint, 0.22)
                                       : Theme::withAlpha(Theme::orange(), 0.08));
                   if (pending)
                       strokeInside(p, shape, radius, tint, 1.5);
                   else
                       strokeInside(p, shape, radius, Theme::withAlpha(Theme::separator(), 0.5), 1);
               });

    // Label over routed source, 1 apart, centred; where that is taller than the header's
    // border leaves room for, the lines first close up, then give up the room above their
    // capitals that only accents use.
    const QFontMetricsF labelMetrics(m_destLabel);
    const QFontMetricsF routedMetrics(m_routedLabel);
    const double stackHeight = labelMetrics.height() + 1 + routedMetrics.height();
    // The border keeps 1 pixel at top and bottom. Example: a 17-pixel label line and a 13-pixel
    // routed line stack to 31. In a 28-pixel header the squeeze is 31 - 26 = 5: the gap gives 1,
    // then the routed line's space above its capitals, then the label's.
    double squeeze = std::max(0.0, stackHeight - (rect.height() - 2));
    const auto cut = [&squeeze](double room) {
        const double taken = std::clamp(room, 0.0, squeeze);
        squeeze -= taken;
        return taken;
    };
    const double gapCut = cut(1);
    const double routedCut = cut(routedMetrics.ascent() - routedMetrics.capHeight());
    const double labelCut = cut(labelMetrics.ascent() - labelMetrics.capHeight());
    const double shownHeight = stackHeight - gapCut - routedCut - labelCut;
    // Clipping is needed only when all three cuts together still leave the stack taller than the
    // header.
    const bool clip = shownHeight > rect.height();
    if (clip) {
        p.save();
        p.setClipRect(rect);
    }

    // The number is right-aligned within numberWidth after the 10-pixel inset, the layout
    // destinationLabelRoom assumes.
    const QRectF number(rect.left() + 10, rect.top(), numberWidth, rect.height());
    p.setFont(m_destNumber);
    p.setPen(Theme::orange());
    PaintedText::draw(p, number, Qt::AlignRight | Qt::AlignVCenter,
                      QString::number(row.dest.index + 1));

    if (row.locked) {
        const QPixmap lock
            = symbol(p, QStringLiteral("lock.fill"), symbolPixels(9), Theme::orange());
        const QSizeF size = QSizeF(lock.size()) / lock.devicePixelRatio();
        p.drawPixmap(
            QPointF(rect.right() - 10 - size.width(), rect.center().y() - size.height() / 2), lock);
    }

    const double left = number.right() + 8;
    const double width = destinationLabelRoom(rect.width(), numberWidth, row.locked);
    // Moving the label up by its own cut puts the space it gave up above the shown stack, so the
    // capitals stay on the centred line.
    const double top = rect.center().y() - shownHeight / 2 - labelCut;
    p.setFont(m_destLabel);
    p.setPen(Theme::label());
    p.drawText(QRectF(left, top, width, labelMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               destinationHeaderName(row.dest.label, rect.width(), numberWidth, row.locked));

    // The routed line moves up by the gap and by its own cut, so its capitals sit 1 below the
    // label or, when squeezed, closer.
    const double routedTop = top + labelMetrics.height() + 1 - gapCut - routedCut;
    const int markSize = symbolPixels(7);
    // The arrow mark and its 3-pixel gap come out of the routed label's room.
    const double routedWidth = row.offPanelFeed ? std::max(0.0, width - markSize - 3) : width;
    p.setFont(m_routedLabel);
    p.setPen(Theme::secondaryLabel());
    const QString routed = elidedName(row.routedLabel, p.fontMetrics(), int(routedWidth));
    p.drawText(QRectF(left, routedTop, routedWidth, routedMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, routed);
    if (row.offPanelFeed) {
        const QPixmap mark
            = symbol(p, QStringLiteral("arrow.up.forward"), markSize, Theme::secondaryLabel());
        // The mark follows the elided text's real advance, not the end of its room.
        const double x = left + routedMetrics.horizontalAdvance(routed) + 3;
        p.drawPixmap(QPointF(x, routedTop + (routedMetrics.height() - markSize) / 2), mark);
    }
    if (clip)
        p.restore();
}

void Painter::columnHeader(QPainter &p, const QRectF &rect, const Port &source, bool armed,
                           const std::optional<InputSignalStatus> &signal, const QColor &tint)
{
    // 0 means no status, 1 a present signal and 2 an absent one. The format is left out of the key
    // because the header never draws it.
    const int mark = !signal ? 0 : signal->present ? 1 : 2;
    const QString key
        = Text::format(QStringLiteral("c%1|%2|"), source.index, quint32(armed) | quint32(mark) << 1)
        + source.label;
    drawCached(p, rect, key, tint, [&](QPainter &painter, const QRectF &at) {
        drawColumnHeader(painter, at, source, armed, signal, tint);
    });
}

void Painter::drawColumnHeader(QPainter &p, const QRectF &rect, const Port &source, bool armed,
                               const std::optional<InputSignalStatus> &signal, const QColor &tint)
{
    // The background sprite depends only on armed and tint, and is shared by every column header
    // of the same size.
    drawSprite(p, rect, quint32(armed) | 4u << 8, tint,
               [armed, tint](QPainter &p, const QRectF &shape) {
                   fillRounded(p, shape, radiusFor(shape, 8),
                               armed ? Theme::withAlpha(tint, 0.16)
                                     : Theme::withAlpha(Theme::green(), 0.06));
               });

    const double height = rect.height();
    const double top = rect.top() + 3.5; // the stack (label, 5, number row) is centred
    const double labelLength = sourceLabelRoom(height);
    // Example: a 120-tall header gives 84 for the label, centred 45 below top. The number row
    // starts at top + 95 and is 18 tall.
    const QPointF labelCentre(rect.center().x(), top + (height - 30) / 2);

    p.save();
    p.translate(labelCentre);
    // Turning -90 degrees makes the label read bottom to top. Its rect is labelLength long along
    // the header's height and as wide as the header.
    p.rotate(-90);
    p.setFont(m_sourceLabel);
    p.setPen(Theme::label());
    p.drawText(QRectF(-labelLength / 2, -rect.width() / 2, labelLength, rect.width()),
               Qt::AlignCenter | Qt::TextSingleLine, sourceHeaderName(source.label, height));
    p.restore();

    // The number may use the column's share of the gaps beside it (the header is drawn with
    // that much margin), so four digits stay whole at the smallest cells.
    const double room = rect.width() + 4;
    const QRectF numberRow(rect.left(), top + (height - 30) + 5, rect.width(), 18);
    const QString number = QString::number(source.index + 1);
    const QFontMetricsF numberMetrics(m_sourceNumber);
    const double numberWidth = std::min(std::ceil(numberMetrics.horizontalAdvance(number)), room);
    // The signal dot follows the number, or sits just above it where the row has no room.
    const bool dotBeside = signal && numberWidth + 3 + 5 <= room;
    const double rowWidth = numberWidth + (dotBeside ? 3 + 5 : 0);
    const double x = numberRow.center().x() - rowWidth / 2;
    p.setFont(m_sourceNumber);
    p.setPen(armed ? tint : Theme::green());
    // One extra pixel keeps text whose width was rounded up to ceil from being cut at its last
    // glyph.
    PaintedText::draw(p, QRectF(x, numberRow.top(), numberWidth + 1, numberRow.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, number);
    if (signal) {
        p.setPen(Qt::NoPen);
        p.setBrush(signal->present ? Theme::green() : Theme::quaternaryFill());
        p.drawEllipse(dotBeside ? QRectF(x + numberWidth + 3, numberRow.center().y() - 2.5, 5, 5)
                                : QRectF(numberRow.center().x() - 2.5, numberRow.top() - 5, 5, 5));
    }
}

void Painter::corner(QPainter &p, const QRectF &rect)
{
    headerBand(p, rect);
    // A 1-pixel separator on the right edge parts the corner from the source headers.
    p.fillRect(QRectF(rect.right() - 1, rect.top(), 1, rect.height()), Theme::separator());

    const QFontMetricsF metrics(m_cornerLabel);
    const QRectF inner = rect.adjusted(12, 12, -12, -12);
    const int iconSize = symbolPixels(9);
    // Each line puts a symbol before its text and centres both on a metrics-high row inside a
    // 12-pixel inset. SOURCES sits on the top line in green and DESTINATIONS on the bottom line in
    // orange.
    const auto line = [&](double y, const QString &icon, const QString &text, QColor color) {
        const QPixmap pixmap = symbol(p, icon, iconSize, color);
        p.drawPixmap(QPointF(inner.left(), y + (metrics.height() - iconSize) / 2), pixmap);
        p.setFont(m_cornerLabel);
        p.setPen(color);
        const double textLeft = inner.left() + iconSize + 4;
        PaintedText::draw(
            p, QRectF(textLeft, y, std::max(0.0, inner.right() - textLeft), metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    line(inner.top(), QStringLiteral("arrow.right"), QStringLiteral("SOURCES"), Theme::green());
    line(inner.bottom() - metrics.height(), QStringLiteral("arrow.down"),
         QStringLiteral("DESTINATIONS"), Theme::orange());
}

void Painter::headerBand(QPainter &p, const QRectF &rect)
{
    // Opaque: a plain fill is far cheaper than blending a band this size.
    p.fillRect(rect, Theme::windowBackground());
}

} // namespace Crosspoint
