/*
 * An event filter on the application sees a top-level window or dialog being shown, widens it for
 * its title and then moves or shrinks it into the available area of its screen. The same placement
 * can be called directly for one window. Qt's WA_Moved attribute carries the state between the
 * steps: without it a window is centred, with it the position is kept and merely clamped. An empty
 * area, as when there is no screen, leaves the window alone.
 */
#include "platform/ui/window_placement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace qz::ui {

namespace {

// A usual frame of a window manager (title bar and borders), counted until the real one is known.
const QMargins kAssumedFrame(4, 32, 4, 4);
// Room in a title bar beside the title: the window menu and the close, minimise and maximise buttons.
constexpr int kTitleBarButtons = 120;

QMargins frameOf(const QWidget* w) {
    const QRect frame = w->frameGeometry();
    const QRect inner = w->geometry();
    if (frame == inner) return kAssumedFrame;
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// The owner's screen comes first, so that a dialog opens beside its owner. The window's own
// position counts only once WA_Moved says it was set.
QScreen* screenOf(const QWidget* w) {
    if (const QWidget* parent = w->parentWidget()) {
        if (QScreen* s = parent->window()->screen()) return s;
    }
    if (w->testAttribute(Qt::WA_Moved)) {
        if (QScreen* s = QGuiApplication::screenAt(w->geometry().center())) return s;
    }
    if (w->windowHandle() && w->windowHandle()->screen()) return w->windowHandle()->screen();
    return QGuiApplication::primaryScreen();
}

// An 800 x 600 window with the assumed frame is 808 x 636 outside; in an area of 1920 x 1040 at
// (0, 0) it goes to (556, 202).
QPoint centredIn(const QRect& area, const QSize& outer) {
    return area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
}

bool isPlacedKind(const QWidget* w) {
    if (!w->isWindow() || w->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// A resizable dialog as wide as its title needs; message boxes size themselves for it.
void fitTitle(QWidget* w) {
    if (!qobject_cast<QDialog*>(w) || qobject_cast<QMessageBox*>(w) || w->windowTitle().isEmpty()) return;
    if (w->minimumWidth() == w->maximumWidth()) return;
    QFont titleFont = QApplication::font(w);
    titleFont.setBold(true);
    const int needed = QFontMetrics(titleFont).horizontalAdvance(w->windowTitle()) + kTitleBarButtons;
    const int width = qMin(needed, w->maximumWidth());
    if (w->width() < width) w->resize(width, w->height());
}

class WindowPlacer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (isPlacedKind(w)) {
                // Widening comes first, because the placement has to centre and limit the final
                // width.
                fitTitle(w);
                placeWindow(w);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The application owns the filter, so this pointer becomes null when the application is destroyed.
QPointer<WindowPlacer> g_placer;

} // namespace

QRect availableAreaOf(const QWidget* vwindow) {
    const QScreen* screen = vwindow ? screenOf(vwindow) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void centreWindow(QWidget* vwindow) {
    if (!vwindow) return;
    const QRect area = availableAreaOf(vwindow);
    if (area.isEmpty()) return;
    const QSize outer = vwindow->size().grownBy(frameOf(vwindow));
    // move() sets WA_Moved, so placeWindow below keeps this position and corrects just what sticks
    // out.
    vwindow->move(centredIn(area, outer));
    placeWindow(vwindow);
}

void placeWindow(QWidget* vwindow) {
    if (!vwindow || !vwindow->isWindow()) return;
    const QRect area = availableAreaOf(vwindow);
    if (area.isEmpty()) return;
    const QMargins frame = frameOf(vwindow);
    // Too large: as small as the window may be, at most the area.
    const QSize room = area.size().shrunkBy(frame);
    const QSize size = vwindow->size();
    // The minimum size wins over the room: with 1004 pixels of room a height of 1200 becomes 1004,
    // but stays 1100 if that is the minimum.
    const QSize fitting(qMax(qMin(size.width(), room.width()), vwindow->minimumWidth()),
                        qMax(qMin(size.height(), room.height()), vwindow->minimumHeight()));
    if (fitting != size) vwindow->resize(fitting.boundedTo(vwindow->maximumSize()));
    const QSize outer = vwindow->size().grownBy(frame);
    if (!vwindow->testAttribute(Qt::WA_Moved)) vwindow->move(centredIn(area, outer));
    // pos() of a window is its frame's upper left corner.
    QPoint at = vwindow->pos();
    // The outer qMax lets the left and top edges win when the window is larger than the area,
    // which keeps the title bar in reach.
    at.setX(qMax(area.left(), qMin(at.x(), area.left() + area.width() - outer.width())));
    at.setY(qMax(area.top(), qMin(at.y(), area.top() + area.height() - outer.height())));
    if (at != vwindow->pos()) vwindow->move(at);
}

void placeWindowsOnScreen() {
    if (g_placer || !QCoreApplication::instance()) return;
    g_placer = new WindowPlacer(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(g_placer);
}

} // namespace qz::ui
