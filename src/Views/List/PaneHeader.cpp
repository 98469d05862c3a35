/*
 * Lays out and draws the header above each list pane: a tinted dot, a title, an optional subtitle,
 * a row of pill-shaped action buttons and a count capsule. Layout is manual. placeParts picks the
 * first of full and without-count forms whose widthNeeded fits, else compact. It then places the
 * count and buttons right to left, and the title and subtitle left to right. Setters relayout only
 * when shown text or action labels change, and setActions rebuilds the buttons while keeping
 * keyboard focus in the row.
 */
#include "Views/List/PaneHeader.h"

#include "Platform/Gui/Symbols.h"
#include "Theme/Controls.h"
#include "Theme/Theme.h"
#include "Views/List/ListMetrics.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace DestinationList {

// The tint colours both the pill background and, darkened, the symbol and label.
HeaderButton::HeaderButton(const HeaderAction &action, QColor tint, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(action.symbol)
    , m_tint(tint)
{
    setText(action.label); // also its name for screen readers, symbol only or not
    setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // Tab focus only, so clicking with the mouse does not give the button focus.
    setFocusPolicy(Qt::TabFocus);
    // WA_Hover makes Qt repaint on mouse enter and leave, which the hover shade in paintEvent
    // needs.
    setAttribute(Qt::WA_Hover);
}

void HeaderButton::setSymbolOnly(bool symbolOnly)
{
    // Unchanged values return early, avoiding a needless geometry update and repaint.
    if (symbolOnly == m_symbolOnly)
        return;
    m_symbolOnly = symbolOnly;
    // The tooltip shows the label only while the label is hidden.
    setToolTip(symbolOnly ? text() : QString());
    updateGeometry();
    update();
}

// The label form is 10 px padding, the symbol, a 5 px gap, the text advance and 11 px padding; for
// example, text 40 px wide gives 66 + kSymbol. Symbol-only is a fixed 30 by 22.
QSize HeaderButton::sizeFor(bool symbolOnly) const
{
    const int height = 22;
    if (symbolOnly)
        return { 30, height };
    return { 10 + kSymbol + 5 + fontMetrics().horizontalAdvance(text()) + 11, height };
}

// The fill alpha is 0.14 at rest, 0.2 on hover and 0.3 while pressed. A radius of half the height
// gives the pill shape, and the half-pixel inset keeps antialiased edges inside the widget.
void HeaderButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    qreal alpha = 0.14;
    if (isDown())
        alpha = 0.3;
    else if (underMouse())
        alpha = 0.2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(m_tint, alpha));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (hasFocus()) { // only Tab gives it the focus
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.7), 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = box.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        painter.setPen(Qt::NoPen);
    }

    const QColor ink = m_tint.darker(112);
    const qreal dpr = devicePixelRatioF();
    const QPixmap symbol = Symbols::pixmap(m_symbol, kSymbol, ink, dpr);
    if (m_symbolOnly) {
        painter.drawPixmap(QPointF((width() - kSymbol) / 2.0, (height() - kSymbol) / 2.0), symbol);
        return;
    }
    // The text starts after the same 10 + kSymbol + 5 offset that sizeFor counts, so the two must
    // change together.
    painter.drawPixmap(QPointF(10, (height() - kSymbol) / 2.0), symbol);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(10 + kSymbol + 5, 0, width() - (10 + kSymbol + 5), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// With subtitleIsPriority set, the subtitle keeps its full width in every form instead of being
// capped at 60.
PaneHeader::PaneHeader(const QString &title, QColor tint, bool subtitleIsPriority, QWidget *parent)
    : QWidget(parent)
    , m_tint(tint)
    , m_subtitleIsPriority(subtitleIsPriority)
{
    m_title = plainLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    Theme::apply(m_title, Theme::TextStyle::headline);
    // The subtitle stays hidden until setSubtitle passes a value.
    m_subtitle = new ElidedLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    Theme::applySecondary(m_subtitle, Theme::TextStyle::subheadline);
    m_subtitle->hide();
    m_count = plainLabel(QStringLiteral("0"), this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setAlignment(Qt::AlignCenter);
    Theme::applySecondary(m_count, Theme::TextStyle::caption, QFont::DemiBold);
    m_count->setFont(Theme::monospacedDigits(m_count->font()));
    // The horizontal size is ignored because placeParts adapts the content to whatever width the
    // header is given; the height is fixed.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PaneHeader::setSubtitle(const std::optional<QString> &subtitle)
{
    // Compares both visibility and text. isVisibleTo(this) checks the label's own flag relative to
    // the header, so the comparison holds even while the header itself is hidden.
    const bool changed = subtitle.has_value() != m_subtitle->isVisibleTo(this)
        || subtitle.value_or(QString()) != m_subtitle->text();
    if (!changed)
        return;
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
    relayout();
}

void PaneHeader::setCount(int count)
{
    const QString text = QString::number(count);
    if (text == m_count->text())
        return;
    m_count->setText(text);
    relayout();
}

// m_actions is always replaced so clicks run the newest functions, but buttons are rebuilt only
// when the labels differ. The click handler looks actions up by index, so buttons that are kept
// still reach the new functions.
void PaneHeader::setActions(const QList<HeaderAction> &actions)
{
    QStringList labels;
    for (const HeaderAction &action : actions)
        labels.append(action.label);
    m_actions = actions;
    if (labels == m_labels)
        return;
    m_labels = labels;
    // A pressed button is usually replaced by its own action: the keyboard stays in the row.
    qsizetype focused = -1;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons.at(i)->hasFocus())
            focused = i;
    }
    for (HeaderButton *button : std::as_const(m_buttons)) {
        // The button may be the one whose click got us here.
        button->hide();
        // deleteLater defers destruction until control returns to the event loop, so the button
        // whose click led here is not destroyed while its signal is still being handled.
        button->deleteLater();
    }
    m_buttons.clear();
    for (int i = 0; i < actions.size(); ++i) {
        auto *button = new HeaderButton(actions.at(i), m_tint, this);
        QObject::connect(button, &QAbstractButton::clicked, this, [this, i] {
            if (i >= m_actions.size() || !m_actions.at(i).run)
                return;
            // Run a copy: the action can change the controller so that the headers are
            // refreshed, which replaces m_actions (and the function) while it runs.
            const std::function<void()> run = m_actions.at(i).run;
            run();
        });
        button->show();
        m_buttons.append(button);
    }
    relayout();
    // Focus returns to the same position, clamped to the new count; for example, focus on button 1
    // with one button left moves it to button 0.
    if (focused >= 0 && !m_buttons.isEmpty())
        m_buttons.at(std::min(focused, m_buttons.size() - 1))->setFocus(Qt::TabFocusReason);
}

void PaneHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 9 px dot sits kSide from the left, centred vertically; widthNeeded and placeParts
    // reserve kSide + 9 for it.
    const QRectF dot(kSide, (height() - 9) / 2.0, 9, 9);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tintGradient(dot, m_tint));
    painter.drawEllipse(dot);
    // The capsule behind the count is drawn only in the full form, where the count label is shown.
    if (m_count->isVisibleTo(this)) {
        const QRectF capsule = QRectF(m_count->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(Theme::quaternaryFill());
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
}

int PaneHeader::heightNeeded() const
{
    // The 22 matches the button height, so buttons always fit; 12 px padding is added above and
    // below.
    int content = std::max({ m_title->sizeHint().height(), m_subtitle->sizeHint().height(),
                             countSize().height(), 22 });
    return 12 + content + 12;
}

QSize PaneHeader::countSize() const
{
    const QFontMetrics metrics(m_count->font());
    // Padding is 8 px on each side and 3 px above and below the digits.
    return { metrics.horizontalAdvance(m_count->text()) + 16, metrics.height() + 6 };
}

bool PaneHeader::subtitleShown() const
{
    return m_subtitle->isVisibleTo(this);
}

int PaneHeader::subtitleFullWidth() const
{
    return m_subtitle->sizeHint().width() + 2;
}

// Without priority, the subtitle is capped at 60 px in the full and without-count forms; in
// compact it keeps its full width. For example, a 90 px subtitle stays 90 when it has priority and
// becomes 60 otherwise.
int PaneHeader::subtitleWidth(Form form) const
{
    const int full = subtitleFullWidth();
    if (m_subtitleIsPriority || form == Form::compact)
        return full;
    return std::min(full, 60);
}

// Mirrors placeParts item by item: the dot, the title except in compact, the subtitle, a flexible
// gap of at least 4, each button (symbol-only in compact) and the count in full. Each item adds
// trailing spacing, and the last is taken back before kSide.
int PaneHeader::widthNeeded(Form form) const
{
    int width = kSide + 9;
    if (form != Form::compact)
        width += kSpacing + m_title->sizeHint().width();
    if (subtitleShown())
        width += kSpacing + subtitleWidth(form);
    width += kSpacing + 4 + kSpacing; // around the flexible space
    for (const HeaderButton *button : m_buttons)
        width += button->sizeFor(form == Form::compact).width() + kSpacing;
    if (form == Form::full)
        width += countSize().width() + kSpacing;
    return width - kSpacing + kSide;
}

void PaneHeader::relayout()
{
    placeParts();
    // New texts or buttons change the width the header asks for.
    updateGeometry();
}

void PaneHeader::placeParts()
{
    // Compact is the fallback even when it does not fit either.
    Form form = Form::compact;
    for (Form candidate : { Form::full, Form::withoutCount }) {
        if (widthNeeded(candidate) <= width()) {
            form = candidate;
            break;
        }
    }
    const int mid = height() / 2;
    const auto place = [mid](QWidget *widget, int x, QSize size) {
        widget->setGeometry(x, mid - size.height() / 2, size.width(), size.height());
    };

    // Right to left: count, buttons; then left to right: title, subtitle.
    int right = width() - kSide;
    m_count->setVisible(form == Form::full);
    if (form == Form::full) {
        const QSize size = countSize();
        right -= size.width();
        place(m_count, right, size);
        right -= kSpacing;
    }
    for (auto it = m_buttons.crbegin(); it != m_buttons.crend(); ++it) {
        (*it)->setSymbolOnly(form == Form::compact);
        const QSize size = (*it)->sizeHint();
        right -= size.width();
        place(*it, right, size);
        right -= kSpacing;
    }
    right -= 4 + kSpacing; // the flexible space keeps at least 4

    int left = kSide + 9 + kSpacing;
    m_title->setVisible(form != Form::compact);
    if (form != Form::compact) {
        const QSize size = m_title->sizeHint();
        place(m_title, left, size);
        left += size.width() + kSpacing;
    }
    if (subtitleShown()) {
        const QSize hint = m_subtitle->sizeHint();
        // The subtitle gets its full width clamped to the room left before the flexible gap, never
        // below zero; for example, a full width of 120 with 80 px of room gets 80.
        place(m_subtitle, left,
              { std::max(0, std::min(subtitleFullWidth(), right - left)), hint.height() });
    }
    update();
}

} // namespace DestinationList
