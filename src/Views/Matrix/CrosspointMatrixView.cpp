/*
 * Shows the crosspoint grid in a scroll area and keeps its layout in step with the controller.
 * Controller signals either repaint one row, header or crosspoint, or mark the layout dirty
 * through invalidateLayout; ensureLayout then rebuilds the Geometry lazily from the visible ports
 * on the next read, and a zero timer sets the scroll ranges once per burst. Every rectangle and
 * hit test goes through placement(), which joins the geometry with the current scroll and viewport
 * size. Spring and eased animations change the cell size, fade new ports in, and grow and shrink
 * the hovered crosspoint.
 */
#include "Views/Matrix/CrosspointMatrixView.h"

#include "Controllers/RouterController.h"
#include "Theme/Controls.h"
#include "Theme/GlassKit.h"
#include "Theme/Motion.h"
#include "Views/Matrix/CrosspointAccessibility.h"
#include "Views/Matrix/CrosspointCells.h"
#include "Views/Matrix/HeaderMeasure.h"

#include <QCursor>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

using Crosspoint::hoverSpill;

namespace {

// Count and noun for spoken names: "1 source", "0 sources", "12 destinations".
QString counted(qsizetype count, const QString &singular, const QString &plural)
{
    return QString::number(count) + u' ' + (count == 1 ? singular : plural);
}

} // namespace

CrosspointMatrixView::CrosspointMatrixView(RouterController &controller, double cellSize,
                                           double gap, int hoverCellLimit, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_controller(controller)
    , m_cellSize(cellSize)
    , m_shownCell(Crosspoint::drawableCellSize(cellSize))
    , m_gap(Crosspoint::drawableGap(gap))
    , m_hoverCellLimit(hoverCellLimit)
    , m_clearance(GlassKit::defaultControlBarClearance)
    , m_geometry(std::make_unique<Crosspoint::Geometry>())
    , m_headerSizes(std::make_unique<Crosspoint::HeaderSizes>())
    , m_painter(std::make_unique<Crosspoint::Painter>())
    , m_painted(std::make_unique<Crosspoint::PaintedCrosspoints>())
    , m_accessible(std::make_unique<Crosspoint::AccessibleElements>(*this))
{
    Crosspoint::installAccessibility();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);

    m_cellAnimation = new Motion::SpringAnimation(Motion::standardSpring, this);
    connect(m_cellAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { showCellSize(value.toDouble()); });

    // A panel change fades the new ports in.
    m_appearAnimation = new Motion::SpringAnimation(Motion::standardSpring, this);
    m_appearAnimation->setStartValue(0.0);
    m_appearAnimation->setEndValue(1.0);
    connect(m_appearAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) {
                m_appearance = std::clamp(value.toDouble(), 0.0, 1.0);
                viewport()->update();
            });

    // A crosspoint that becomes connected or disconnected repaints only itself.
    m_connections = new Motion::Transitions(this);
    connect(m_connections, &Motion::Transitions::frame, this, [this](quint64 key) {
        // The transition key holds the destination index in its high 32 bits and the source index
        // in its low 32; a crosspoint whose port is not visible is not repainted.
        const std::optional<int> row = m_controller.visibleDestinationRow(int(key >> 32));
        const std::optional<int> column = m_controller.visibleSourceRow(int(key & 0xffffffffu));
        if (row && column)
            viewport()->update(
                cellRect(*column, *row).adjusted(-hoverSpill, -hoverSpill, hoverSpill, hoverSpill));
    });

    // One factory serves both hover animations; the pointers tie each one to its own amount and
    // cell members, so a frame writes the level and repaints only that cell with its spill.
    const auto makeHoverAnimation = [this](double *amount, std::optional<QPoint> *cell) {
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(int(Motion::hoverDuration.count()));
        animation->setEasingCurve(Motion::easeOut());
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, amount, cell](const QVariant &value) {
                    *amount = value.toDouble();
                    if (*cell)
                        viewport()->update(
                            cellRect((*cell)->x(), (*cell)->y())
                                .adjusted(-hoverSpill, -hoverSpill, hoverSpill, hoverSpill));
                });
        return animation;
    };
    m_hoverInAnimation = makeHoverAnimation(&m_hoverIn, &m_hovered);
    m_hoverOutAnimation = makeHoverAnimation(&m_hoverOut, &m_unhovered);

    // The staging already on screen when the view is built is recorded here.
    m_shownPendingDestination = m_controller.pendingDestination();
    m_shownArmedSource = Crosspoint::armedSource(m_controller);
    bind();
    invalidateLayout();
}

CrosspointMatrixView::~CrosspointMatrixView()
{
    // Its elements go first, while everything they read is still there.
    m_accessible.reset();
}

// The specific signals set m_stateChangeHandled, so a stateChanged that arrives after one of them
// only clears the flag; a stateChanged with nothing before it rebuilds the whole layout.
void CrosspointMatrixView::bind()
{
    RouterController *c = &m_controller;
    connect(c, &RouterController::routeChanged, this, [this](int level, int destination) {
        m_stateChangeHandled = true;
        // A route on another level still sets the flag but changes nothing drawn, since
        // crosspoints show only the primary level.
        if (level != m_controller.primaryLevel())
            return;
        animateConnection(destination);
        updateRowOf(destination);
        m_accessible->rowChanged(destination);
    });
    connect(c, &RouterController::lockChanged, this, [this](int destination) {
        m_stateChangeHandled = true;
        updateRowOf(destination);
        m_accessible->rowChanged(destination);
    });
    connect(c, &RouterController::inputStatusChanged, this, [this](int source) {
        m_stateChangeHandled = true;
        const std::optional<int> column = m_controller.visibleSourceRow(source);
        if (column)
            viewport()->update(sourceHeaderRect(*column));
        m_accessible->sourceChanged(source);
    });
    connect(c, &RouterController::portLabelsChanged, this, [this] {
        m_stateChangeHandled = true;
        invalidateLayout();
    });
    connect(c, &RouterController::stateChanged, this, [this] {
        if (std::exchange(m_stateChangeHandled, false))
            return;
        invalidateLayout();
    });
    connect(c, &RouterController::visiblePortsChanged, this, [this] { invalidateLayout(); });
    connect(c, &RouterController::activePanelIDChanged, this, [this] {
        invalidateLayout();
        // New ports fade in from 0 only while the view is visible; a hidden view shows them at
        // once when it appears.
        if (isVisible()) {
            m_appearance = 0;
            m_appearAnimation->stop();
            m_appearAnimation->start();
        }
    });
    connect(c, &RouterController::panelsChanged, this, [this] { invalidateLayout(); });
    connect(c, &RouterController::primaryLevelChanged, this, [this] {
        // Transitions running under the old level are dropped before everything is repainted with
        // the new one.
        forgetConnections();
        viewport()->update();
        m_accessible->allChanged();
    });
    connect(c, &RouterController::pendingDestinationChanged, this, [this] { stagingChanged(); });
    connect(c, &RouterController::pendingSourceChanged, this, [this] { stagingChanged(); });
}

// --- Sizes ---------------------------------------------------------------------------------

void CrosspointMatrixView::setCellSize(double size)
{
    const double drawable = Crosspoint::drawableCellSize(size);
    // NaN never equals itself, so two NaN sizes are compared by isnan; the call returns early only
    // when both the stored and the drawn size are unchanged.
    const bool sameStored = size == m_cellSize || (std::isnan(size) && std::isnan(m_cellSize));
    m_cellSize = size;
    if (sameStored && drawable == m_shownCell)
        return;
    m_cellAnimation->stop();
    // A hidden view jumps to the new size; a visible one springs there from the size now drawn.
    if (!isVisible()) {
        showCellSize(drawable);
        return;
    }
    m_cellAnimation->setStartValue(m_shownCell);
    m_cellAnimation->setEndValue(drawable);
    m_cellAnimation->start();
}

void CrosspointMatrixView::followCellSize(GlassKit::MatrixCellSize &size)
{
    // Only the first size object is followed; later calls change nothing, whichever object they
    // pass.
    if (m_followsCellSize)
        return;
    m_followsCellSize = true;
    connect(&size, &GlassKit::MatrixCellSize::valueChanged, this,
            [this](double value) { setCellSize(value); });
    setCellSize(size.value());
}

void CrosspointMatrixView::showCellSize(double shown)
{
    ensureLayout();
    // Layout is made current first so the old pitch is the one on screen. With gap 5, cell 44 → 56
    // takes the pitch from 49 to 61; a scroll of 490 becomes round(490 × 61 / 49) = 610, so
    // crosspoint 10 stays at the pinned corner.
    const double oldPitch = m_geometry->pitch();
    // The field's left and top edges at the viewport's pinned borders sit at the scroll
    // offsets; scale those so the same crosspoint stays at the corner.
    const double x = horizontalScrollBar()->value();
    const double y = verticalScrollBar()->value();
    m_shownCell = shown;
    m_geometry->cell = shown;
    const double ratio = m_geometry->pitch() / oldPitch;
    // The ranges grow before the new offsets are set, or a larger offset would be clamped to the
    // old range.
    applyScrollRanges();
    horizontalScrollBar()->setValue(int(std::lround(x * ratio)));
    verticalScrollBar()->setValue(int(std::lround(y * ratio)));
    viewport()->update();
}

void CrosspointMatrixView::setControlBarClearance(int clearance)
{
    // A negative clearance counts as 0.
    clearance = std::max(0, clearance);
    if (clearance == m_clearance)
        return;
    m_clearance = clearance;
    ensureLayout();
    m_geometry->clearance = clearance;
    applyScrollRanges();
    viewport()->update();
}

bool CrosspointMatrixView::usesCells() const
{
    // The product is taken in 64 bits so large routers cannot overflow it; the per-cell form is
    // used only while the limit is at least the number of crosspoints.
    const qint64 crosspoints = qint64(m_controller.visibleSources().size())
        * qint64(m_controller.visibleDestinations().size());
    return qint64(m_hoverCellLimit) >= crosspoints;
}

double CrosspointMatrixView::destWidth() const
{
    ensureLayout();
    return m_geometry->destWidth;
}

double CrosspointMatrixView::headerHeight() const
{
    ensureLayout();
    return m_geometry->headerHeight;
}

QString CrosspointMatrixView::signalHelp(const Port &source) const
{
    return Crosspoint::signalHelp(m_controller.state(), source);
}

std::optional<QPoint> CrosspointMatrixView::hoveredCell() const
{
    // ensureLayout may drop a hover left from the per-cell form, so it runs before the hover is
    // read.
    ensureLayout();
    return m_hovered;
}

const Crosspoint::PaintedCrosspoints &CrosspointMatrixView::paintedCrosspoints() const
{
    return *m_painted;
}

// --- Layout --------------------------------------------------------------------------------

void CrosspointMatrixView::invalidateLayout()
{
    // Connection transitions and spoken elements are dropped at once; measuring waits until the
    // layout is read or the zero timer fires, and the dirty flag keeps a burst to one timer.
    forgetConnections();
    m_accessible->allChanged();
    // Labels may arrive one event at a time: measure once, after the burst.
    if (!m_layoutDirty) {
        m_layoutDirty = true;
        QTimer::singleShot(0, this, [this] { applyScrollRanges(); });
    }
    viewport()->update();
}

void CrosspointMatrixView::ensureLayout() const
{
    if (!m_layoutDirty)
        return;
    // The flag is cleared before measuring, so a read during the rebuild does not start it again.
    m_layoutDirty = false;
    const QList<Port> &sources = m_controller.visibleSources();
    const QList<Port> &destinations = m_controller.visibleDestinations();
    Crosspoint::Geometry &g = *m_geometry;
    g.cell = m_shownCell;
    g.gap = m_gap;
    g.clearance = m_clearance;
    g.columns = int(sources.size());
    g.rows = int(destinations.size());
    g.destWidth = m_headerSizes->destinationColumnWidth(destinations);
    // The widest number starts from the router's full destination count, so the number frame keeps
    // one width whichever panel hides ports: 4088 destinations need room for "4088".
    int widestNumber = int(m_controller.state().destinations.size());
    for (const Port &destination : destinations)
        widestNumber = std::max(widestNumber, destination.index + 1);
    g.numberWidth = Crosspoint::destinationNumberWidth(widestNumber);
    g.headerHeight = m_headerSizes->headerRowHeight(sources);

    // The accessible name, the description and the hover reset change the view itself, so the
    // const method writes through a non-const pointer.
    auto *self = const_cast<CrosspointMatrixView *>(this);
    setSpokenName(
        self,
        QStringLiteral("Crosspoint grid, %1 by %2")
            .arg(counted(sources.size(), QStringLiteral("source"), QStringLiteral("sources")),
                 counted(destinations.size(), QStringLiteral("destination"),
                         QStringLiteral("destinations"))));
    setSpokenDescription(
        self,
        usesCells() ? QString()
                    : QStringLiteral("In Take mode, activate a destination header, then use a "
                                     "source header\u2019s Route action"));
    // The drawn form has no hover; drop a hover left over from the per-cell form.
    if (!usesCells() && (self->m_hovered || self->m_unhovered)) {
        self->m_hoverInAnimation->stop();
        self->m_hoverOutAnimation->stop();
        self->m_hovered.reset();
        self->m_unhovered.reset();
    }
}

void CrosspointMatrixView::applyScrollRanges()
{
    ensureLayout();
    const QSizeF content = m_geometry->contentSize();
    const QSize port = viewport()->size();
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    // Each range is the content's size, rounded up, less the viewport's, never below 0; one scroll
    // step is half a pitch and at least 8 pixels: pitch 49 gives 24.
    h->setRange(0, std::max(0, int(std::ceil(content.width())) - port.width()));
    v->setRange(0, std::max(0, int(std::ceil(content.height())) - port.height()));
    h->setPageStep(port.width());
    v->setPageStep(port.height());
    h->setSingleStep(std::max(8, int(m_geometry->pitch() / 2)));
    v->setSingleStep(std::max(8, int(m_geometry->pitch() / 2)));
}

QPointF CrosspointMatrixView::scrollOffset() const
{
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CrosspointMatrixView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    applyScrollRanges();
}

void CrosspointMatrixView::scrollContentsBy(int, int)
{
    // The pinned headers move against the crosspoints, so the whole viewport is redrawn.
    viewport()->update();
    // The content moved under a still pointer, so the hovered crosspoint is found again from where
    // the cursor is now.
    if (m_hovered && viewport()->underMouse()) {
        const Target target = targetAt(viewport()->mapFromGlobal(QCursor::pos()));
        setHovered(target.kind == Target::crosspoint
                       ? std::optional<QPoint>(QPoint(target.column, target.row))
                       : std::nullopt);
    }
}

void CrosspointMatrixView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // Palette, font and style feed the cached sprites, symbols and header sizes, so all are
        // dropped and the layout measured again.
        m_painter->reset();
        m_headerSizes->clear();
        invalidateLayout();
        break;
    default:
        break;
    }
}

QSize CrosspointMatrixView::sizeHint() const
{
    return QSize(720, 520);
}

QSize CrosspointMatrixView::minimumSizeHint() const
{
    return QSize(200, 160);
}

// --- Geometry in the viewport --------------------------------------------------------------

Crosspoint::Placement CrosspointMatrixView::placement() const
{
    ensureLayout();
    // A copy taken now: it does not follow later scrolls, resizes or relayouts.
    return { *m_geometry, scrollOffset(), QSizeF(viewport()->size()) };
}

QRect CrosspointMatrixView::cellRect(int column, int row) const
{
    const Crosspoint::Placement shown = placement();
    // Positions outside the grid give an empty rectangle; toAlignedRect rounds outward, so a
    // repaint covers the partly covered pixels at the cell's edges.
    if (column < 0 || column >= shown.geometry.columns || row < 0 || row >= shown.geometry.rows)
        return {};
    return shown.cellRect(column, row).toAlignedRect();
}

QRect CrosspointMatrixView::sourceHeaderRect(int column) const
{
    const Crosspoint::Placement shown = placement();
    if (column < 0 || column >= shown.geometry.columns)
        return {};
    return shown.sourceHeaderRect(column).toAlignedRect();
}

QRect CrosspointMatrixView::destinationHeaderRect(int row) const
{
    const Crosspoint::Placement shown = placement();
    if (row < 0 || row >= shown.geometry.rows)
        return {};
    return shown.destinationHeaderRect(row).toAlignedRect();
}

std::optional<QPoint> CrosspointMatrixView::positionAt(const QPoint &position) const
{
    return placement().positionAt(QPointF(position));
}

bool CrosspointMatrixView::inSight(QPoint position) const
{
    return placement().inSight(position);
}

QRect CrosspointMatrixView::shownRect(QPoint position) const
{
    return placement().shownRect(position).toAlignedRect();
}

CrosspointMatrixView::Target CrosspointMatrixView::targetAt(const QPoint &position) const
{
    Target target;
    const std::optional<QPoint> at = positionAt(position);
    if (!at)
        return target;
    target.column = at->x();
    target.row = at->y();
    // Both coordinates at 0 or above make a crosspoint, only the row a destination header, only
    // the column a source header, and (-1, -1) the corner.
    if (at->x() >= 0 && at->y() >= 0)
        target.kind = Target::crosspoint;
    else if (at->y() >= 0)
        target.kind = Target::destinationHeader;
    else if (at->x() >= 0)
        target.kind = Target::sourceHeader;
    else
        target.kind = Target::corner;
    return target;
}
