#pragma once

#include <QScrollArea>

// The part of a one-line strip that scrolls sideways: its items (tabs, chips) scroll here,
// while the strip's own buttons stand beside it and so stay in view.
//
//     auto *track = new ScrollingTrack;
//     track->setWidget(row);               // the items, in a layout of their own
//     strip->addWidget(track);             // then the strip's buttons, then a stretch
//     track->setWholeWidth(itemsUncut);    // again whenever the items change
//
// It asks for the width that shows every item whole, so the buttons follow the last item
// while all fit; the strip's layout narrows it where they don't. An item the keyboard moves
// to scrolls into view, and one scrolled wholly out of sight reads as off screen to a screen
// reader through outOfSight().
class ScrollingTrack final : public QScrollArea
{
    Q_OBJECT

public:
    explicit ScrollingTrack(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The items' width uncut, with the margins and spacing of their row.
    void setWholeWidth(int width);

    // Whether `item` lies in a track that shows none of it.
    static bool outOfSight(const QWidget *item);

signals:
    // The keyboard moved to `item`, which is about to scroll into view: whoever scrolls the
    // track by an animation of its own stops it here.
    void revealing(QWidget *item);

private:
    int m_wholeWidth = 0;
};
