/*
 * Small painted controls and text helpers shared by the views: a spinner, a switch, a link button,
 * a colour dot, and labels that cut or wrap their text. Every name first passes through oneLine,
 * which flattens line breaks and caps the length. It is then isolated for display, cut in its
 * middle to fit a width, or turned into its spoken form. Two accessibility factories are each
 * installed once through a function-local static. One makes ElidedLabel read as static text with
 * its whole name; the other makes checkable tool buttons of an exclusive group read as radio
 * buttons. The rest builds sheet rows, hairlines and palettes, and empties layouts with deferred
 * deletion.
 */
#include "Theme/Controls.h"

#include "Platform/Text.h"
#include "Theme/GlassKit.h"
#include "Theme/PaintedText.h"
#include "Theme/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <climits>

BusyIndicator::BusyIndicator(QWidget *parent, int diameter)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("In progress"));
    // Each tick moves the leading spoke by one of 12 positions, so a full turn takes 12 × 80 = 960
    // ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs only while the widget is shown; hideEvent stops it, so a hidden spinner
    // schedules no repaints.
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre, each spoke is drawn straight up and the painter turns 30
    // degrees (360 / 12) after each one.
    painter.translate(QRectF(rect()).center());
    const qreal outer = m_diameter / 2.0;
    const qreal inner = outer * 0.45;
    const QColor base = Theme::label();
    for (int i = 0; i < 12; ++i) {
        // Spokes fade behind the leading one, which moves clockwise.
        const int age = (m_step - i + 12) % 12;
        // Alpha falls by 0.06 per step of age: the leading spoke (age 0) is 0.85 and the oldest
        // (age 11) is 0.85 − 0.66 = 0.19. The width follows the diameter but never drops below
        // 1.5; at 14 it is about 1.56.
        QPen pen(Theme::withAlpha(base, 0.85 - age * 0.06), std::max(1.5, m_diameter / 9.0));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // The outer end is pulled in by half the pen width, so the round cap stays inside the
        // widget's circle.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.rotate(30);
    }
}

namespace {
constexpr int trackWidth = 32;
constexpr int trackHeight = 18;
} // namespace

ToggleSwitch::ToggleSwitch(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Width is the title plus a 12-point gap plus the 32-point track. Height is the taller of a
    // text line and the 18-point track, plus 4.
    return { metrics.horizontalAdvance(text()) + 12 + trackWidth,
             std::max(metrics.height(), trackHeight) + 4 };
}

QSize ToggleSwitch::minimumSizeHint() const
{
    // Equal to the hint, so a layout never squeezes the title under the track.
    return sizeHint();
}

void ToggleSwitch::checkStateSet()
{
    // QAbstractButton calls this whenever the checked state is set, from code as well as from a
    // click; the repaint moves the knob.
    update();
}

void ToggleSwitch::nextCheckState()
{
    // Called on a click: it flips the state, and QAbstractButton then emits toggled and clicked.
    setChecked(!isChecked());
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    // The whole widget accepts the click, title included, and not only the track.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    painter.setPen(isEnabled() ? Theme::label() : Theme::tertiaryLabel());
    // The title gets everything left of the track and its 12-point gap.
    const QRect textRect = rect().adjusted(0, 0, -(trackWidth + 12), 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());

    // The track sits 1 point in from the right edge and is centred vertically; the capsule radius
    // is half its height.
    const QRectF track(width() - trackWidth - 1, (height() - trackHeight) / 2.0, trackWidth,
                       trackHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    painter.fillPath(capsule,
                     isChecked() ? Theme::accent() : Theme::withAlpha(Theme::label(), 0.16));
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.5), 2));
        painter.drawPath(capsule);
    }
    // The knob is 14 points, inset 2 on each side. Off, it sits at the track's left + 2; on, at
    // its right − 2 − 14.
    const qreal knob = trackHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

LinkButton::LinkButton(const QString &title, QWidget *parent)
    : QPushButton(escapedMnemonic(title), parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The accent colour is written into the style sheet once, at construction.
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }"
                                 "QPushButton:hover { text-decoration: underline; }")
                      .arg(Theme::accent().name()));
}

ColorDot::ColorDot(const QColor &color, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString escapedMnemonic(QString text)
{
    // Each "&" is doubled so Qt shows it as itself instead of underlining the next character:
    // "R&D" becomes "R&&D".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

namespace {

QString oneLine(const QString &name)
{
    // The cut counts UTF-16 units. If it falls between the halves of a surrogate pair, the lone
    // high half is dropped before the ellipsis is added.
    QString shown = name.left(maxShownNameLength);
    if (shown.size() < name.size()) {
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown.append(QChar(0x2026));
    }
    // "\r\n" is replaced first so that it gives one space, not two.
    shown.replace(QLatin1String("\r\n"), QLatin1String(" "));
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

} // namespace

QString shownName(const QString &name)
{
    return Text::isolated(oneLine(name));
}

QString elidedName(const QString &name, const QFont &font, int width)
{
    return elidedName(name, QFontMetrics(font), width);
}

QString elidedName(const QString &name, const QFontMetrics &metrics, int width)
{
    // Cut before isolating, so that the cut cannot take the closing mark with it. Names of
    // one router tend to share a start and differ at their end (a number, a side), or the
    // other way round: a cut at the tail made two ports read alike.
    return Text::isolated(PaintedText::elided(metrics, oneLine(name), Qt::ElideMiddle, width));
}

void drawName(QPainter &painter, const QRectF &rect, int flags, const QString &name)
{
    // Rounded down: a text that needs a fraction more than the rect has is drawn cut by Qt.
    painter.drawText(rect, flags | Qt::TextSingleLine,
                     elidedName(name, painter.fontMetrics(), int(rect.width())));
}

QString wholeNameToolTip(const QString &name, const QString &help)
{
    QStringList lines;
    // An empty name or an empty help adds no line. With both empty the result is "", so the widget
    // shows no tooltip.
    for (const QString &line : { name.isEmpty() ? QString() : shownName(name), help })
        if (!line.isEmpty())
            lines.append(line.toHtmlEscaped());
    // The "<qt>" wrapper makes Qt treat the tooltip as rich text, so a long name wraps and the
    // "<br>" between lines takes effect.
    return lines.isEmpty()
        ? QString()
        : QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

QString spokenName(const QString &name)
{
    // Goes through the same oneLine, so a reader hears the same flattened and capped text that is
    // shown.
    return Text::spoken(oneLine(name));
}

void setSpokenName(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void setSpokenDescription(QWidget *widget, const QString &description)
{
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

void showKeyboardToolTip(QWidget *widget, const QRect &rect, const QString &text)
{
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // The tip appears 2 points below the rect's bottom-left corner, mapped to screen coordinates.
    // Passing `rect` lets Qt hide it once the pointer leaves that area.
    QToolTip::showText(widget->mapToGlobal(rect.bottomLeft() + QPoint(0, 2)), text, widget, rect);
}

namespace {

// The label reads as its whole text. Its tooltip is rich text for the eye, so it is not
// offered as the description that screen readers would otherwise fall back to.
class ElidedLabelAccessible final : public QAccessibleWidget
{
public:
    explicit ElidedLabelAccessible(ElidedLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    { }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            // An accessible name set explicitly wins. Otherwise the reader gets the spoken form of
            // the full text, never the cut one that is drawn.
            return widget()->accessibleName().isEmpty()
                ? spokenName(static_cast<ElidedLabel *>(widget())->text())
                : widget()->accessibleName();
        case QAccessible::Description:
            return widget()->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface *elidedLabelAccessible(const QString &key, QObject *object)
{
    // Qt asks every factory with a class name; this key check keeps the factory from answering for
    // any other class.
    if (key == QLatin1String("ElidedLabel") && object && object->isWidgetType())
        return new ElidedLabelAccessible(static_cast<ElidedLabel *>(object));
    return nullptr;
}

// A tool button that is one of an exclusive set is heard as a radio button with its checked
// state, as any other segment is: Qt reads every checkable tool button as a check box.
class ChoiceButtonAccessible final : public QAccessibleWidget
{
public:
    explicit ChoiceButtonAccessible(QToolButton *button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    { }

    QString text(QAccessible::Text t) const override
    {
        // Falls back to the spoken button text only when no accessible name was set.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return spokenName(button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Always checkable, with checked taken live from the button, so a reader hears the
        // segment's current state.
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &name) override
    {
        // The press is done only while the button is enabled, so a reader cannot click a disabled
        // segment.
        if (name == pressAction() && button()->isEnabled())
            button()->click();
    }

private:
    QToolButton *button() const { return static_cast<QToolButton *>(widget()); }
};

QAccessibleInterface *choiceButtonAccessible(const QString &key, QObject *object)
{
    if (key != QLatin1String("QToolButton"))
        return nullptr;
    auto *button = qobject_cast<QToolButton *>(object);
    // Any other tool button gets nullptr, so Qt's own interface (a check box for a checkable one)
    // is used for it.
    if (!button || !button->isCheckable() || !button->group() || !button->group()->exclusive())
        return nullptr;
    return new ChoiceButtonAccessible(button);
}

} // namespace

void readChoiceButtonsAsRadioButtons()
{
    // The lambda runs once per process, so repeated calls never install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(choiceButtonAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
{
    // The factory is installed on the first construction of any ElidedLabel.
    static const bool accessible = [] {
        QAccessible::installFactory(elidedLabelAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    // An unchanged text returns early. An empty text always goes through, so a label built empty
    // still refreshes its tooltip and geometry.
    if (text == m_text && !text.isEmpty())
        return;
    m_text = text;
    // The isolated, flattened form is cached for the size hints, the cut check and right-elided
    // painting.
    m_shown = shownName(text);
    refreshToolTip();
    updateGeometry();
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    // Vertical bits are dropped because paintEvent always adds AlignVCenter.
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

bool ElidedLabel::isCut() const
{
    // The text counts as cut if oneLine dropped characters past the cap, or if the shown line is
    // wider than the label at its current width.
    return m_text.size() > maxShownNameLength || fontMetrics().horizontalAdvance(m_shown) > width();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Asks for the whole shown line, while minimumSizeHint allows a width of 0, so a layout may
    // shrink the label and cut the text.
    return { metrics.horizontalAdvance(m_shown), metrics.height() };
}

QSize ElidedLabel::minimumSizeHint() const
{
    return { 0, QFontMetrics(font()).height() };
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Whether the text is cut depends on the width and on the font, so the tooltip is refreshed on
    // both changes.
    refreshToolTip();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refreshToolTip();
}

void ElidedLabel::refreshToolTip()
{
    setToolTip(isCut() && !m_text.isEmpty() ? wholeNameToolTip(m_text) : QString());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const int flags = m_alignment | Qt::AlignVCenter;
    // Middle elision goes through drawName, which cuts the raw text itself. Other modes cut the
    // cached shown text.
    if (m_elideMode == Qt::ElideMiddle)
        drawName(painter, rect(), flags, m_text);
    else
        PaintedText::draw(painter, rect(), flags, m_shown, m_elideMode);
}

WrappingLabel::WrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QStringList WrappingLabel::lines(int width) const
{
    // The width is at least 1 because wrappedLines returns nothing for 0 or less. INT_MAX lines
    // means no line is ever dropped or elided.
    return GlassKit::wrappedLines(text(), font(), std::max(width, 1), INT_MAX);
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Margins come off the width before wrapping and are added back to the height. For example, 3
    // lines at 17-point spacing with no margins give 51.
    const qsizetype count = lines(width - margins.left() - margins.right()).size();
    return int(count) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As a word-wrapped label asks, but never more than its room for 80 characters.
    const int width = std::min(QLabel::sizeHint().width(), fontMetrics().averageCharWidth() * 80);
    // The hint caps the width at 80 average characters.
    return { width, heightForWidth(width) };
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // At least one average character wide and one line tall, plus the margins.
    return { margins.left() + margins.right() + fontMetrics().averageCharWidth(),
             margins.top() + margins.bottom() + fontMetrics().height() };
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect room = contentsRect();
    // Each line gets its own single-line rect, stepped by the line spacing, so painting matches
    // the count heightForWidth used.
    QRect line(room.left(), room.top(), room.width(), fontMetrics().lineSpacing());
    for (const QString &text : lines(room.width())) {
        painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        line.translate(0, line.height());
    }
}

QLayout *centredWrapped(QLabel *label, int maximumWidth)
{
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(maximumWidth);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The label takes the width first; the sides share what is left past its cap.
    row->addStretch(1);
    // With a stretch of 1000 against 1 and 1, the label takes nearly all the width up to its
    // maximum. Past the cap the two stretches split what is left equally, which centres the label.
    row->addWidget(label, 1000);
    row->addStretch(1);
    return row;
}

QWidget *hairline(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    // The colour comes from the palette's Window role, which autofill paints across the widget's
    // one-pixel height.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, Theme::separator());
    line->setPalette(pal);
    return line;
}

void addSheetTitle(QVBoxLayout *column, const QString &title)
{
    auto *label = plainLabel(title);
    label->setObjectName(QStringLiteral("sheetTitle"));
    label->setContentsMargins(20, 12, 20, 10);
    Theme::apply(label, Theme::TextStyle::headline, QFont::DemiBold);
    column->addWidget(label);
    column->addWidget(hairline());
}

void addSheetButtons(QVBoxLayout *column, const QList<QPushButton *> &buttons)
{
    column->addWidget(hairline());
    auto *row = new QHBoxLayout;
    row->setContentsMargins(20, 10, 20, 12);
    row->setSpacing(8);
    // The leading stretch pushes the buttons to the trailing side. Each is at least 84 points wide
    // so short titles line up.
    row->addStretch();
    for (QPushButton *button : buttons) {
        button->setMinimumWidth(84);
        row->addWidget(button);
    }
    column->addLayout(row);
}

void setForeground(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    // All three text roles are set, so the colour holds whether the widget draws with WindowText
    // (labels), Text (fields) or ButtonText (buttons).
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

void clearLayout(QLayout *layout)
{
    // takeAt(0) is repeated until it returns null. Nested layouts are emptied first, and deleting
    // their item deletes that layout too. Each item wrapper is deleted here, while its widget is
    // only scheduled for deletion.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *child = item->layout()) {
            clearLayout(child);
        }
        delete item;
    }
}
