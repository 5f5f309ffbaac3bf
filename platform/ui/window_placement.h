// Where the windows of a program open: inside the available area of their screen (the screen
// without panels and docks), never partly off it, and with room for their title.
//
// Window managers place a window that does not say where it goes by their own rules (cascading,
// avoiding other windows), which put a window of the suite partly below the screen's edge. So
// every window of ours says where it goes: a main window the program did not place is centred
// on its screen; a window the program or Qt placed (a dialog over its owner) stays where it is
// unless it would stick out, and is then moved, as little as needed, inside the area.
#pragma once

class QRect;
class QWidget;

namespace qz::ui {

// Places a top-level window as above; a window larger than the area is made as small as its
// minimum size lets it (a fixed size stays) and put at the area's upper left corner. Before the
// window manager has framed the window its frame is not known; a usual title bar and border are
// counted then.
void placeWindow(QWidget* vwindow);
// Centres a top-level window (with its frame) in the available area of its screen.
void centreWindow(QWidget* vwindow);
// The available area of the screen a window is on (or would open on).
QRect availableAreaOf(const QWidget* vwindow);

// Applies placeWindow to every main window and dialog of the program when it is shown, and
// widens a resizable dialog whose title would not fit its title bar. Installed once on the
// QApplication (by qz::ui::prepareProgramWindows); later calls do nothing.
void placeWindowsOnScreen();

} // namespace qz::ui
