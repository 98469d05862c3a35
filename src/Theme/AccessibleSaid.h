#pragma once

#include <QString>

class QAccessibleInterface;

// What an element a view draws itself last told screen readers of itself: its name, its
// description and the state flags whose change is told. A view keeps one per element it
// handed out and, once a burst of changes is over, tells readers only what differs, so that
// nothing is told twice and nothing that did not change is told at all.
struct AccessibleSaid
{
    QString name;
    QString description;
    bool checked = false;
    bool selected = false;

    // Tells readers what `now` says differently of `element` (a name, a description, a state
    // change), then keeps it. Without `tell` (the view is hidden) it is only kept: a hidden
    // view says nothing, and once shown it tells only what changes from then on.
    void update(QAccessibleInterface *element, const AccessibleSaid &now, bool tell);
};
