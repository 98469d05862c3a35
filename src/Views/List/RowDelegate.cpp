/*
 * Paints each row of a destination list as a rounded card, with a number badge, the elided title
 * over an optional detail line, trailing check and lock symbols, and fill and outline layers for
 * hover, current and pending. Each paint reads a fraction per port and state from the RowAnimator,
 * so every layer crossfades instead of switching. textColumn() is the one layout of the text area,
 * and both paint() and toolTipFor() use it, so helpEvent() offers the whole name exactly where the
 * drawn title is cut. Symbol pixmaps are cached by name, colour, size and pixel ratio.
 */
#include "Views/List/RowDelegate.h"

#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/Controls.h"
#include "Theme/KeyboardRing.h"
#include "Theme/Motion.h"
#include "Theme/PaintedText.h"
#include "Theme/Theme.h"
#include "Views/List/ListMetrics.h"
#include "Views/List/PortRowsModel.h"
#include "Views/List/RowAnimator.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace DestinationList {

// The model and animator are held by reference, so both must outlive the delegate. The model
// supplies widestNumber(), which gives every badge the same width.
RowDelegate::RowDelegate(const PortRowsModel &model, QColor tint, RowAnimator &animator,
                         QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_tint(tint)
    , m_animator(animator)
{ }

QSize RowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Every row is laid out as if it had a detail line, so rows share one height and
    // the list can skip measuring them.
    const int text = QFontMetrics(titleFont()).height() + 1 + QFontMetrics(detailFont()).height();
    // The width stays 0 and only the height matters. With a 17 px title and a 13 px detail, text
    // is 31, and the height is max(kBadgeHeight, 31) + 16 + kRowGap.
    return { 0, std::max(kBadgeHeight, text) + 16 + kRowGap };
}

void RowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const
{
    // Animation state is looked up by port index, not by row. Each lookup passes the flag that the
    // model or hover state reports now, and the code below treats the result as 0 for off and 1
    // for fully on.
    const int port = index.data(Role::PortIndexRole).toInt();
    const qreal current
        = m_animator.value(port, RowAnimator::current, index.data(Role::CurrentRole).toBool());
    const qreal pending
        = m_animator.value(port, RowAnimator::pending, index.data(Role::PendingRole).toBool());
    const qreal hovering
        = m_animator.value(port, RowAnimator::hover, option.state & QStyle::State_MouseOver);
    const bool locked = index.data(Role::LockedRole).toBool();
    const QVariant detail = index.data(Role::DetailRole);
    const auto badge = Badge(index.data(Role::BadgeRole).toInt());
    // Without a paint device there is no pixel ratio to read, so symbols are rendered at ratio 1.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    // Every change of pen, brush, font and opacity below is undone by the matching restore(), so
    // none of it leaks into the view's later painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The row's overall appearance scales every layer. Later partial fades multiply into it and
    // then reset opacity to shown.
    const qreal shown = m_animator.appearance();
    painter->setOpacity(shown);

    // Fill: staged over focused over hovered, each fading as the one above comes in.
    const QRectF row = QRectF(rowRect(option.rect)).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal marked = std::max(current, pending);
    painter->setPen(Qt::NoPen);
    // Hover shows only as far as the row is not marked. With hovering 1 and current 0.75, the
    // alpha is 0.6 × 1 × 0.25 = 0.15, and near-zero values skip the draw.
    if (hovering * (1 - marked) > 0.01) {
        painter->setBrush(Theme::withAlpha(Theme::quaternaryFill(), 0.6 * hovering * (1 - marked)));
        painter->drawRoundedRect(row, 11, 11);
    }
    // The pending tint takes over from the current tint. Pending 0.5 with current 1 gives 0.09 +
    // 0.06 = 0.15, and full pending gives 0.18 whatever current is.
    const qreal tintAlpha = 0.18 * pending + 0.12 * current * (1 - pending);
    if (tintAlpha > 0.005) {
        painter->setBrush(Theme::withAlpha(m_tint, tintAlpha));
        painter->drawRoundedRect(row, 11, 11);
    }
    // The 2 px pending outline is inset 1 px from the half-pixel-inset row, so the stroke stays
    // inside the card.
    if (pending > 0.01) {
        painter->setPen(QPen(Theme::withAlpha(m_tint, pending), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(row.adjusted(1, 1, -1, -1), 10, 10);
    }

    // The keyboard's row, while the list has the focus and the keyboard is used there.
    if ((option.state & QStyle::State_HasFocus) && KeyboardRing::shown(option.widget)) {
        painter->setPen(QPen(Theme::withAlpha(Theme::accent(), 0.7), 2));
        painter->setBrush(Qt::NoBrush);
        // The keyboard ring sits 1 px outside the card with a larger radius. The pen is cleared
        // afterwards so the badge fill below has no outline.
        painter->drawRoundedRect(row.adjusted(-1, -1, 1, 1), 12, 12);
        painter->setPen(Qt::NoPen);
    }

    // Number badge.
    const QRectF badgeBox = badgeRect(option.rect, badgeWidth(m_model.widestNumber()));
    painter->setPen(Qt::NoPen);
    painter->setBrush(Theme::quaternaryFill());
    // The grey badge fades out as the tinted gradient fades in, both scaled by shown, so at
    // current 0.5 each is drawn at half strength. Opacity then returns to shown for the number.
    painter->setOpacity(shown * (1 - current));
    painter->drawRoundedRect(badgeBox, 7, 7);
    painter->setBrush(tintGradient(badgeBox, m_tint));
    painter->setOpacity(shown * current);
    painter->drawRoundedRect(badgeBox, 7, 7);
    painter->setOpacity(shown);
    painter->setFont(badgeFont());
    // The number blends from the secondary label colour to white by current, so it stays readable
    // on the gradient.
    painter->setPen(Motion::blend(Theme::secondaryLabel(), Qt::white, current));
    PaintedText::draw(*painter, badgeBox, Qt::AlignCenter,
                      QString::number(index.data(Role::NumberRole).toInt()));
    if (badge != Badge::none) {
        // The 13 px disc starts 3 px left of the badge's right edge and 6 px above its top, so it
        // straddles the corner. Its window-coloured fill cuts it out of the badge before the 11 px
        // symbol is drawn on it.
        const QRectF mark(badgeBox.right() - 8 + 5, badgeBox.top() - 5 - 1, 13, 13);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::windowBackground());
        painter->drawEllipse(mark);
        // A remove badge draws the tinted checkmark. Any other badge that is not none draws the
        // grey plus.
        const bool in = badge == Badge::remove;
        drawSymbol(painter,
                   in ? QStringLiteral("checkmark.circle.fill")
                      : QStringLiteral("plus.circle.fill"),
                   mark.adjusted(1, 1, -1, -1), in ? m_tint : Theme::secondaryLabel(), dpr);
    }

    // Trailing marks, right to left.
    const TextColumn column = textColumn(option.rect, current, detail.isNull(), locked);
    if (column.check) {
        // The check fades with current, like the badge gradient.
        painter->setOpacity(shown * current);
        drawSymbol(painter, QStringLiteral("checkmark"), *column.check, m_tint, dpr);
        painter->setOpacity(shown);
    }
    if (column.lock)
        drawSymbol(painter, QStringLiteral("lock.fill"), *column.lock, Theme::orange(), dpr);

    // Title over detail.
    const qreal left = column.left;
    const qreal width = column.width;
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics detailMetrics(detailFont());
    // The title block is centred vertically. With a 17 px title and a 13 px detail, the block is
    // 31 and top is the centre minus 15.5; without a detail, only the title is centred.
    const int block = titleMetrics.height() + (detail.isNull() ? 0 : 1 + detailMetrics.height());
    qreal top = row.center().y() - block / 2.0;
    painter->setFont(titleFont());
    painter->setPen(option.palette.color(QPalette::WindowText));
    // The title is cut through shownTitle(), the same cut that toolTipFor() compares against.
    painter->drawText(QRectF(left, top, width, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      shownTitle(index, width));
    if (!detail.isNull()) {
        top += titleMetrics.height() + 1;
        painter->setFont(detailFont());
        painter->setPen(Theme::secondaryLabel());
        painter->drawText(QRectF(left, top, width, detailMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          elidedName(detail.toString(), detailMetrics, int(width)));
    }
    painter->restore();
}

// Trailing marks are placed from the right edge leftwards, and the text gets what is left. With
// row right 300, current above 0.01, no detail and locked: the check spans 278–290 and right
// becomes 272, then the lock spans 261–272 and right becomes 255, so the width is 251 minus left,
// clamped at 0.
RowDelegate::TextColumn RowDelegate::textColumn(const QRect &item, qreal current, bool noDetail,
                                                bool locked) const
{
    const QRectF row = QRectF(rowRect(item)).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal mid = row.center().y();
    TextColumn column;
    qreal right = row.right() - 10;
    // A check appears only without a detail line. It stays in the layout while current is above
    // 0.01, so a fading row keeps its space until the check is nearly gone.
    if (current > 0.01 && noDetail) {
        const qreal size = 12;
        column.check = QRectF(right - size, mid - size / 2, size, size);
        right -= size + 6;
    }
    if (locked) {
        const qreal size = 11;
        column.lock = QRectF(right - size, mid - size / 2, size, size);
        right -= size + 6;
    }
    // The text starts 11 px after the badge, whose width follows the widest number so every row's
    // text lines up.
    column.left = QRectF(badgeRect(item, badgeWidth(m_model.widestNumber()))).right() + 11;
    column.width = std::max<qreal>(0, right - 4 - column.left);
    return column;
}

QString RowDelegate::shownTitle(const QModelIndex &index, qreal width) const
{
    // The width is truncated to int, exactly as paint() passes it, so both get the same elided
    // string.
    return elidedName(index.data(Qt::DisplayRole).toString(), QFontMetrics(titleFont()),
                      int(width));
}

QString RowDelegate::toolTipFor(const QRect &item, const QModelIndex &index) const
{
    const int port = index.data(Role::PortIndexRole).toInt();
    // The animated value is read at this moment so the column width matches the frame on screen,
    // because the check takes space while current is above 0.01.
    const qreal current
        = m_animator.value(port, RowAnimator::current, index.data(Role::CurrentRole).toBool());
    const TextColumn column = textColumn(item, current, index.data(Role::DetailRole).isNull(),
                                         index.data(Role::LockedRole).toBool());
    const QString title = index.data(Qt::DisplayRole).toString();
    // An empty result means the title fits. A tooltip is offered only when the drawn cut differs
    // from shownName() of the whole title.
    return shownTitle(index, column.width) == shownName(title) ? QString()
                                                               : wholeNameToolTip(title);
}

bool RowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                            const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Other help events, and events without a valid index, keep the base class behaviour.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = toolTipFor(option.rect, index);
    // An empty tip hides any tip still showing from another row. Passing the row's rect to
    // showText makes Qt hide the tip once the pointer leaves that row, and true marks the event
    // handled either way.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view->viewport(), rowRect(option.rect));
    return true;
}

QFont RowDelegate::titleFont()
{
    // sizeHint() and paint() measure with these same fonts, so the fixed row height holds both
    // lines.
    return Theme::font(Theme::TextStyle::body, QFont::Medium);
}

QFont RowDelegate::detailFont()
{
    return Theme::font(Theme::TextStyle::caption);
}

void RowDelegate::drawSymbol(QPainter *painter, const QString &name, const QRectF &rect,
                             const QColor &color, qreal dpr) const
{
    // The rounded width sets the pixmap size for both sides. The key also holds the colour's rgba
    // and the pixel ratio, so a screen with another ratio gets its own pixmap.
    const int size = int(std::round(rect.width()));
    const QString key = Text::format(QStringLiteral("%1|%2|%3|%4"), name, color.rgba(), size, dpr);
    auto cached = m_symbols.constFind(key);
    // On a miss, the rendered pixmap is inserted and the returned iterator is reused to draw it.
    if (cached == m_symbols.cend())
        cached = m_symbols.insert(key, Symbols::pixmap(name, size, color, dpr));
    // The pixmap is drawn at its own size from the rect's top-left and is not scaled into the
    // rect.
    painter->drawPixmap(rect.topLeft(), *cached);
}

} // namespace DestinationList
