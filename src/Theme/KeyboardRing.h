#pragma once

#include <Qt>

class QWidget;

// The one rule for when a focused widget wears its keyboard ring. The ring is for someone
// using the keyboard: focus that came by Tab, Shift+Tab or a shortcut shows it, and so does a
// key pressed in the widget; focus that came by a click, or a press of the pointer on the
// widget, hides it. Focus handed over otherwise (by a window opening or coming back, a menu
// closing, the program) shows it when the operator's latest press was a key: a window's
// first focus draws none, unless a key opened the window.
namespace KeyboardRing {

// Whether focus that arrived for `reason` came by the keyboard.
bool byKeyboard(Qt::FocusReason reason);

// Whether the operator's latest press, anywhere in the application, was a key's rather than
// the pointer's.
bool lastPressWasKey();

// Whether focus that arrives for `reason` shows the ring.
bool shownOnFocus(Qt::FocusReason reason);

// Makes `widget` follow the rule from now on, repainting it (a scroll area's viewport) when its
// ring shows or hides.
void follow(QWidget *widget);

// Whether the ring shows on `widget` while it has the focus; never for a widget that does not
// follow the rule. An item delegate asks for its view, `option.widget`, before it draws the
// ring of the row in QStyle::State_HasFocus.
bool shown(const QWidget *widget);

} // namespace KeyboardRing
