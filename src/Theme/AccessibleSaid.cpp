/*
 * Swaps in an element's new name, description and flags, then raises a NameChanged,
 * DescriptionChanged or one combined state-change event for each part that differs.
 */
#include "Theme/AccessibleSaid.h"

#include <QAccessible>

#include <utility>

void AccessibleSaid::update(QAccessibleInterface *element, const AccessibleSaid &now, bool tell)
{
    const AccessibleSaid was = std::exchange(*this, now);
    if (!tell)
        return;
    if (now.name != was.name) {
        QAccessibleEvent event(element, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (now.description != was.description) {
        QAccessibleEvent event(element, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    // Only the flags that differ are set, so one event carries checked, selected or both.
    QAccessible::State changed;
    changed.checked = now.checked != was.checked;
    changed.selected = now.selected != was.selected;
    if (changed.checked || changed.selected) {
        QAccessibleStateChangeEvent event(element, changed);
        QAccessible::updateAccessibility(&event);
    }
}
