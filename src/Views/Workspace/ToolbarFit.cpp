#include "Views/Workspace/ToolbarFit.h"

#include "Theme/Controls.h"

#include <QEvent>
#include <QLayout>
#include <QToolButton>

#include <algorithm>

ToolbarFit::ToolbarFit(const Parts &parts, QObject *parent)
    : QObject(parent)
    , m_parts(parts)
{
    m_parts.row->installEventFilter(this);
    for (QToolButton *button : std::as_const(m_parts.worded))
        button->setToolTip(button->text());
}

void ToolbarFit::setPanelLabel(const QString &label, bool isName)
{
    m_panelLabel = label;
    m_labelIsName = isName;
    refit();
}

void ToolbarFit::refit()
{
    QLayout *layout = m_parts.row->layout();
    QToolButton *panelMenu = m_parts.panelMenu;
    const QFont font = panelMenu->font();
    const QFontMetrics metrics(font);
    const auto setWorded = [&](bool worded) {
        for (QToolButton *button : std::as_const(m_parts.worded))
            button->setToolButtonStyle(worded ? Qt::ToolButtonTextBesideIcon
                                              : Qt::ToolButtonIconOnly);
    };
    const QMargins margins = layout->contentsMargins();
    const int room = m_parts.row->width() - margins.left() - margins.right();
    // How far the row would overflow with the panel menu showing `label`. Labels are measured,
    // not tried on the button: each text it shows reaches screen readers as a new name, though
    // the name they hear stays whole.
    const auto overflow = [&](const QString &label) {
        const auto width = [&metrics](const QString &text) {
            return metrics.size(Qt::TextShowMnemonic, text).width();
        };
        return m_parts.title->sizeHint().width() + layout->spacing()
            + m_parts.items->sizeHint().width() + width(label) - width(panelMenu->text()) - room;
    };

    // However the label is cut, it is heard whole.
    setSpokenName(panelMenu, spokenName(m_panelLabel));
    panelMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const QString widest = escapedMnemonic(elidedName(m_panelLabel, font, widestPanelLabel));
    setWorded(true);
    QString label = widest;
    if (!m_parts.items->isHidden() && overflow(widest) > 0) {
        setWorded(false);
        const int excess = overflow(widest);
        const int full
            = metrics.horizontalAdvance(elidedName(m_panelLabel, font, widestPanelLabel));
        if (excess > 0
            && full - excess >= (m_labelIsName ? std::min(full, narrowestPanelLabel) : full)) {
            label = escapedMnemonic(elidedName(m_panelLabel, font, full - excess));
        } else if (excess > 0) {
            // The symbol alone, which tells a panel from the full router, rather than a stub
            // of a few letters or of fixed words such as "Full …".
            panelMenu->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
    }
    panelMenu->setText(label);
}

bool ToolbarFit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parts.row
        && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        refit();
    return QObject::eventFilter(watched, event);
}
