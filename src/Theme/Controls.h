#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QFontMetrics;
class QLayout;
class QPainter;
class QRectF;
class QTimer;
class QVBoxLayout;

// A small indeterminate progress spinner (the "small" control size: 14 points).
class BusyIndicator final : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget *parent = nullptr, int diameter = 14);

    QSize sizeHint() const override { return { m_diameter, m_diameter }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_step = 0;
    QTimer *m_timer = nullptr;
};

// An on/off switch with its title on the leading side, filling the row it is in.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString &title, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override;
};

// A borderless button drawn as a link in the accent colour.
class LinkButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &title, QWidget *parent = nullptr);
};

// A circle of one colour, `diameter` points across.
class ColorDot final : public QWidget
{
    Q_OBJECT

public:
    ColorDot(const QColor &color, int diameter, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// A label that shows its text literally: names and other texts that come from routers or
// files must never be read as markup.
QLabel *plainLabel(const QString &text = {}, QWidget *parent = nullptr);

// A row that centres a word-wrapped `label`, at most `maximumWidth` wide. A label added to a
// box layout with a centring alignment is measured at the layout's full width but drawn
// narrower, so it gets too few lines; this row asks its height at the width it really gets.
QLayout *centredWrapped(QLabel *label, int maximumWidth);

// Escapes "&" so that a name shown on a button or a menu item is not read as a mnemonic.
QString escapedMnemonic(QString text);

// Names from files can be of any length, and a view lays out all it is given. A name is shown
// on one line and at most this many characters of it, so that a huge one costs no more than a
// long one; the stored name is never changed.
constexpr qsizetype maxShownNameLength = 1024;

// `name` as a view shows it: line breaks read as spaces, cut after maxShownNameLength
// characters with a trailing "…", and isolated (Text::isolated) so that nothing in it
// reorders the text it is drawn or placed beside.
QString shownName(const QString &name);

// Tool buttons that are checkable members of an exclusive QButtonGroup read as radio buttons
// (Qt reads them as check boxes). Call with an application object, before such a button is
// made; a button must be in its group before anything names it.
void readChoiceButtonsAsRadioButtons();

// shownName(name) cut to `width` in `font`: where it is wider, its middle gives way to "…"
// and both ends stay, so that names told apart at their end ("… Gallery 001", "… Gallery
// 002") or at their start never read the same. Every name a view cuts is cut here, and the
// cut is recorded (PaintedText).
QString elidedName(const QString &name, const QFont &font, int width);
QString elidedName(const QString &name, const QFontMetrics &metrics, int width);
// Draws elidedName(name) on one line of `rect` in the painter's font.
void drawName(QPainter &painter, const QRectF &rect, int flags, const QString &name);

// The tooltip that shows a cut name whole: shownName(name) as rich text, so that a long one
// wraps, escaped so that nothing in it reads as markup, above a line of `help` where given.
// An empty name (one drawn whole) leaves only the help; nothing at all gives "".
QString wholeNameToolTip(const QString &name, const QString &help = {});

// `name` as a screen reader should hear it: the same line, without directional controls.
QString spokenName(const QString &name);

// A widget's name and description for screen readers, set only when they really change:
// Qt tells a reader of every one set, the same one included, and a view that sets them on
// each refresh told it of dozens of names that had not changed.
void setSpokenName(QWidget *widget, const QString &name);
void setSpokenDescription(QWidget *widget, const QString &description);

// For the keyboard what the pointer gets by hovering: `text` (a cut name, whole) as the
// tooltip of `rect` in `widget`, shown below it; an empty `text` hides any tooltip.
void showKeyboardToolTip(QWidget *widget, const QRect &rect, const QString &text);

// One line of plain text that is cut when it does not fit, instead of widening its row: a
// name (elidedName) unless set to cut a sentence at its end. A cut text shows whole in its
// tooltip, which the keyboard brings up too where the label stands for a focused row.
class ElidedLabel final : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Qt::AlignLeft (the default), Qt::AlignHCenter or Qt::AlignRight.
    void setAlignment(Qt::Alignment alignment);
    // Qt::ElideMiddle, a name's cut (the default), or Qt::ElideRight for a sentence.
    void setElideMode(Qt::TextElideMode mode);
    // Whether the text is cut at the current width.
    bool isCut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshToolTip();

    QString m_text;
    QString m_shown;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    Qt::TextElideMode m_elideMode = Qt::ElideMiddle;
};

// Plain text on as many lines as it needs: broken between words, and inside a word only where
// one is wider than the line (a file name, a path), so that no text widens its row.
class WrappingLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList lines(int width) const;
};

// A full-width one-point line in the separator colour.
QWidget *hairline(QWidget *parent = nullptr);

// Starts a sheet's column: its title in the headline style, then a hairline.
void addSheetTitle(QVBoxLayout *column, const QString &title);

// Ends a sheet's column: a hairline, then `buttons` at the trailing side, in order.
void addSheetButtons(QVBoxLayout *column, const QList<QPushButton *> &buttons);

// Sets the text colour of a label, field or button.
void setForeground(QWidget *widget, const QColor &color);

// Empties a layout, nested layouts included. Its widgets are hidden at once and deleted once
// control returns to the event loop, so a widget may clear the layout that holds it.
void clearLayout(QLayout *layout);
