#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <optional>

namespace DestinationList {

class PortRowsModel;
class RowAnimator;

// Draws one row: number badge, title over detail, lock and check marks, fill and outline.
class RowDelegate final : public QStyledItemDelegate
{
public:
    RowDelegate(const PortRowsModel &model, QColor tint, RowAnimator &animator, QObject *parent);

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // The tooltip of the row drawn in `item`: its whole name where the row draws it cut, else
    // nothing. The pointer's tooltip and the keyboard's both come from here.
    QString toolTipFor(const QRect &item, const QModelIndex &index) const;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    // Where a row's texts go: after the badge, before its trailing marks (a check while it is
    // current without a detail line, a lock), as drawn with `current` (0…1) of its look.
    struct TextColumn
    {
        std::optional<QRectF> check;
        std::optional<QRectF> lock;
        qreal left = 0;
        qreal width = 0;
    };
    TextColumn textColumn(const QRect &item, qreal current, bool noDetail, bool locked) const;
    // The title as drawn in `width`: the one cut that both painting and tooltips read.
    QString shownTitle(const QModelIndex &index, qreal width) const;

    static QFont titleFont();
    static QFont detailFont();

    // Symbols are rendered once per name, colour and size: a scrolling list repaints often.
    void drawSymbol(QPainter *painter, const QString &name, const QRectF &rect, const QColor &color,
                    qreal dpr) const;

    const PortRowsModel &m_model;
    QColor m_tint;
    RowAnimator &m_animator;
    mutable QHash<QString, QPixmap> m_symbols;
};

} // namespace DestinationList
