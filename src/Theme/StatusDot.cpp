/*
 * Shows a connection status as a small widget. StatusIndicator holds the status and keeps the
 * accessible name in step with it. It runs a looping ring animation only while the status is
 * connecting and the widget is visible. StatusDot paints a 9-point dot, with a glow when
 * connected. StatusPill paints a tinted capsule holding a smaller dot and the status label.
 * setStatus calls the subclass hook statusDidChange before it re-checks the pulse and queues a
 * repaint. Both subclasses call paintPulseRing after drawing their dot, so the ring lies over it,
 * centred on that dot.
 */
#include "Theme/StatusDot.h"

#include "Theme/Controls.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace {
// The ring's outer size at the end of each period: it grows from about the dot's size out to this.
constexpr qreal ringReach = 22.0;
constexpr qreal ringRestScale = 0.41; // 0.41 × 22 ≈ the 9-point dot
constexpr int ringPeriodMs = 900;
} // namespace

StatusIndicator::StatusIndicator(const ConnectionStatus &status, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
{
    // Clicks and hovers pass through to whatever lies beneath the indicator.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(Theme::statusLabel(status));
}

void StatusIndicator::setStatus(const ConnectionStatus &status)
{
    // An equal status returns early, so the hook is not called, the name is not reset and a
    // running pulse is not restarted.
    if (status == m_status)
        return;
    m_status = status;
    setSpokenName(this, Theme::statusLabel(status));
    // Runs before updatePulse and update, so a subclass can change its geometry (StatusPill does)
    // before the repaint.
    statusDidChange();
    updatePulse();
    update();
}

bool StatusIndicator::isPulsing() const
{
    return m_pulse && m_pulse->state() == QAbstractAnimation::Running;
}

void StatusIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updatePulse();
}

void StatusIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updatePulse();
}

void StatusIndicator::updatePulse()
{
    // Pulses only while connecting and shown. showEvent and hideEvent call this again, so a hidden
    // indicator never keeps animating.
    const bool wanted = m_status.kind() == ConnectionStatus::connecting && isVisible();
    // Already in the wanted state: returning here keeps a running loop from restarting and stops
    // pulsingChanged from being emitted twice.
    if (wanted == isPulsing())
        return;
    if (wanted) {
        if (!m_pulse) {
            // Created on first need and parented to the indicator, so it is deleted with it.
            m_pulse = new QVariantAnimation(this);
            m_pulse->setStartValue(0.0);
            m_pulse->setEndValue(1.0);
            m_pulse->setDuration(ringPeriodMs);
            m_pulse->setEasingCurve(Motion::easeOut());
            // A loop count of -1 repeats until stop() is called.
            m_pulse->setLoopCount(-1);
            connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_phase = v.toReal();
                update();
            });
        }
        m_phase = 0;
        m_pulse->start();
    } else {
        m_pulse->stop();
        m_phase = 0; // a ring shown again starts from the dot's size
    }
    emit pulsingChanged();
    update();
}

void StatusIndicator::paintPulseRing(QPainter &painter, QPointF center) const
{
    // Draws nothing when not pulsing, whatever phase was left behind.
    if (!isPulsing())
        return;
    // At phase 0 the scale is 0.41: the width is 0.615 and the diameter is 9.02 − 0.615 ≈ 8.4. At
    // phase 1 the width is 1.5 and the diameter is 20.5.
    const qreal scale = ringRestScale + (1.0 - ringRestScale) * m_phase;
    const qreal width = 1.5 * scale;
    const qreal diameter = ringReach * scale - width; // stroked inside the 22-point frame
    // Opacity falls from 0.7 at the start of a period to 0 at its end, so the ring fades out as it
    // reaches its full size.
    QPen pen(Theme::withAlpha(Theme::orange(), 0.7 * (1.0 - m_phase)), width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(center, diameter / 2, diameter / 2);
}

StatusDot::StatusDot(const ConnectionStatus &status, QWidget *parent)
    : StatusIndicator(status, parent)
{
    setFixedSize(sizeHint());
}

void StatusDot::statusDidChange() { }

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    const QColor color = Theme::statusColor(status());
    // A radius of 4.5 gives the 9-point dot that ringRestScale is sized against.
    constexpr qreal radius = 4.5;

    if (status().kind() == ConnectionStatus::connected) {
        // The online glow: the dot colour at 0.7, fading out over 3 points.
        QRadialGradient glow(center, radius + 3.5);
        // The stop at 4.5 / 8 = 0.5625 starts the glow at the dot's edge. The glow then fades to
        // transparent 3.5 points out.
        glow.setColorAt(radius / (radius + 3.5), Theme::withAlpha(color, 0.7));
        glow.setColorAt(1.0, Theme::withAlpha(color, 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(center, radius + 3.5, radius + 3.5);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(center, radius, radius);
    // A half-point white outline at alpha 77 of 255 (about 30%). The 0.25 inset keeps its stroke
    // inside the dot.
    painter.setPen(QPen(QColor(255, 255, 255, 77), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(center, radius - 0.25, radius - 0.25);

    paintPulseRing(painter, center);
}

StatusPill::StatusPill(const ConnectionStatus &status, QWidget *parent)
    : StatusIndicator(status, parent)
{
    setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString StatusPill::text() const
{
    return Theme::statusLabel(status());
}

void StatusPill::statusDidChange()
{
    updateGeometry();
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    // The width is a 10 left pad, a 7 dot, a 6 gap, the text and a 10 right pad: 40-point text
    // gives 73. The height is at least 17.
    return { 10 + 7 + 6 + textWidth + 10, std::max(metrics.height(), 7) + 10 };
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = Theme::statusColor(status());
    // The half-point inset keeps the antialiased edge of the capsule inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QPainterPath capsule;
    // A corner radius of half the height gives fully round ends.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, Theme::withAlpha(color, 0.15));

    // The dot's centre sits at 13.5, which is the 10-point left pad plus the dot's 3.5 radius.
    const QPointF dotCenter(10 + 3.5, bounds.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(dotCenter, 3.5, 3.5);
    paintPulseRing(painter, dotCenter);

    painter.setPen(color);
    painter.setFont(font());
    // Text starts at 23, past the pad, dot and gap, and takes the rest of the width.
    const QRectF textRect(10 + 7 + 6, 0, width() - (10 + 7 + 6), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}
