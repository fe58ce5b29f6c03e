#pragma once

// The accessible interface of scroll areas (QScrollArea and plain QAbstractScrollArea): the
// viewport, the scroll bars while shown, and the corner widget, as Qt's own lists them. Qt 6.4's
// own takes a child's index without checking it, so an assistive technology that asks for a child
// it counted before a scroll bar hid (the guide's text got shorter meanwhile) made it read past
// its list and crash the application. This one answers such a question with no child.
//
// Main thread only.
namespace ScrollAreaAccessible {

// Makes every scroll area asked about from now on use this interface. Call it once the
// application object exists (Qt asks the factories installed last first, its own among them) and
// before any window shows.
void install();

}  // namespace ScrollAreaAccessible
