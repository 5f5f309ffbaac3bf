/*
 * Lays out a group box that switches between a closed and an open height. Loaded(), setqzClosed()
 * and the two height setters all end in qzDoResize(), which collects the fields into
 * tqzGroupBoxMetrics, has qzGroupBoxLayoutHeight() compute the height, resizes the box and shows
 * one of the two buttons. fLayoutHeight carries the result on to the size hints, so that a parent
 * layout agrees with it. Loaded() belongs after the form is built, since it takes the current
 * height as the reference for scaling.
 */
#include "foundation/qzcxGroupbox.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/error_report.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {

constexpr int kButtonSize = 16;
constexpr int kButtonRightOffset = 20; // left = width - 20
constexpr int kContentMargin = 4;      // below the lowest child
constexpr int kMaxContentDepth = 10;
constexpr int kMaxHeight = QWIDGETSIZE_MAX;
// Colour values of the two buttons' fonts: 255 (red) and 32768 (green, 0x008000).
const QColor kCloseColor(255, 0, 0);
const QColor kOpenColor(0, 128, 0);

QList<QWidget*> childControls(const QWidget* vcontrol) {
    QList<QWidget*> result;
    for (QObject* o : vcontrol->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow()) result.append(w);
    }
    return result;
}

} // namespace

bool qzIsClientAligned(const QWidget* vcontrol) {
    if (!vcontrol) return false;
    const QVariant v = vcontrol->property(kqzAlignProperty);
    return v.isValid() && v.toInt() == kqzAlClient;
}

void qzSetClientAligned(QWidget* vcontrol, bool vclient) {
    if (vcontrol) vcontrol->setProperty(kqzAlignProperty, vclient ? kqzAlClient : 0);
}

int qzGroupBoxLayoutHeight(const tqzGroupBoxMetrics& m) {
    if (m.heightClosed == 0 || m.heightOpened == 0) return -1;
    double h = m.closed ? m.heightClosed : m.heightOpened;
    // The factor is the height at load divided by the designed height of the state at load. Loaded
    // open at 250 with heights 20 and 200, f is 1.25: closed gives trunc(25) + 1 = 26, open gives
    // 251. While originalHeight is 0 the plain height is used, without the extra 1.
    if (m.originalHeight != 0) {
        // The factor by which the form scaled the box at load (pixel density and the like).
        const double f = double(m.originalHeight) / double(m.closedAtLoad ? m.heightClosed : m.heightOpened);
        h = std::trunc(f * h) + 1;
    }
    // The upper limit is applied last: an open height of 251 with content 180 and closed height 20
    // passes the lower limit of 180 and is cut to 200.
    if (!m.closed && m.contentHeight > 0) {
        h = std::max(h, double(m.contentHeight));
        h = std::min(h, double(m.contentHeight) + m.heightClosed);
    }
    // Clamped while still a double, so that an extreme factor cannot overflow the conversion to
    // int.
    return int(std::clamp(h, 0.0, double(kMaxHeight)));
}

int qzContentHeight(const QWidget* vcontrol, const QList<const QWidget*>& vskip, int vdepth) {
    int a = 0;
    if (!vcontrol) return a;
    try {
        for (const QWidget* child : childControls(vcontrol)) {
            if (vskip.contains(child) || !child->isVisibleTo(vcontrol)) continue;
            const int bottom = child->y() + child->height();
            // A child that ends at or above the mark adds nothing: a lower edge at 40 sets the
            // mark to 44, and a sibling ending at 43 is then skipped. Client-aligned children add
            // to the mark instead of replacing it, so the order of the children matters.
            if (a >= bottom) continue;
            if (!qzIsClientAligned(child))
                a = bottom + kContentMargin;
            else if (vdepth <= kMaxContentDepth)
                a += qzContentHeight(child, vskip, vdepth + 1);
        }
    } catch (...) {
        // The scan ends with the value reached.
    }
    return vdepth == 0 ? a : a + vcontrol->y();
}

// --- tqzcxGroupbox ----------------------------------------------------------------------------

tqzcxGroupbox::tqzcxGroupbox(qz::rtl::Component* AOwner, QWidget* parent) : QGroupBox(parent) {
    fComponent = new qz::ui::FormComponent(this, AOwner);
    fCloseButton = makeButton(QStringLiteral("-"), kCloseColor);
    connect(fCloseButton, &QToolButton::clicked, this, [this] { clickButton(true); });
    fOpenButton = makeButton(QStringLiteral("+"), kOpenColor);
    connect(fOpenButton, &QToolButton::clicked, this, [this] { clickButton(false); });
    fInternalGroupId = 0;
    fClosed = false;
}

tqzcxGroupbox::~tqzcxGroupbox() {
    fComponent->releaseForm();
    // When the component is already being destroyed, deleting it here would destroy it twice.
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* tqzcxGroupbox::component() const {
    return fComponent;
}

qz::rtl::Component* tqzcxGroupbox::Owner() const {
    return fComponent->owner();
}

QString tqzcxGroupbox::Name() const {
    return fComponent->name();
}

void tqzcxGroupbox::setName(const QString& vname) {
    fComponent->setName(vname);
    setObjectName(vname);
}

// Both buttons take the same place and start hidden; qzDoResize() shows one at a time. In a box
// 200 wide they reach from 180 to 196.
QToolButton* tqzcxGroupbox::makeButton(const QString& vcaption, const QColor& vcolor) {
    auto* b = new QToolButton(this);
    b->setText(vcaption);
    b->setAutoRaise(true); // flat
    b->setAutoFillBackground(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(width() - kButtonRightOffset, 0, kButtonSize, kButtonSize);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, vcolor);
    p.setColor(QPalette::WindowText, vcolor);
    b->setPalette(p);
    b->hide();
    return b;
}

void tqzcxGroupbox::clickButton(bool vclose) {
    // A click comes from the event loop: report what the close/open handler raises.
    qz::ui::reportErrors([&] { setqzClosed(vclose); });
}

void tqzcxGroupbox::Loaded() {
    // Read before qzDoResize() changes the height; otherwise the factor would rest on the laid-out
    // height instead of the one the form gave.
    fOriginalHeight = height();
    fClosedAtLoad = fClosed;
    qzDoResize();
}

void tqzcxGroupbox::placeButtons() {
    fCloseButton->move(width() - kButtonRightOffset, 0);
    fOpenButton->move(width() - kButtonRightOffset, 0);
    fCloseButton->raise();
    fOpenButton->raise();
}

void tqzcxGroupbox::alignClientChildren() {
    const QRect client = contentsRect();
    for (QWidget* child : childControls(this))
        if (child != fCloseButton && child != fOpenButton && qzIsClientAligned(child))
            child->setGeometry(client);
}

void tqzcxGroupbox::qzDoResize() {
    try {
        if (fHeightClosed == 0 || fHeightOpened == 0) {
            fCloseButton->hide();
            fOpenButton->hide();
            return;
        }
        // A result of 0 counts as not measured, so a box without content is measured again at the
        // next layout.
        if (fContentHeight == 0) fContentHeight = qzContentHeight(this, {fCloseButton, fOpenButton});
        tqzGroupBoxMetrics m;
        m.closed = fClosed;
        m.heightClosed = fHeightClosed;
        m.heightOpened = fHeightOpened;
        m.originalHeight = fOriginalHeight;
        m.closedAtLoad = fClosedAtLoad;
        m.contentHeight = fContentHeight;
        const int h = qzGroupBoxLayoutHeight(m);
        fLayoutHeight = h;
        updateGeometry(); // a parent layout asks sizeHint() again
        resize(width(), h);
        // Resizing to an unchanged size sends no resize event, so the buttons and aligned children
        // are placed here as well.
        placeButtons();
        fCloseButton->setVisible(!fClosed);
        fOpenButton->setVisible(fClosed);
        alignClientChildren();
    } catch (...) {
        // The box keeps what it reached.
    }
}

void tqzcxGroupbox::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    try {
        if (fHeightClosed != 0 && fHeightOpened != 0) {
            placeButtons();
        } else {
            fCloseButton->hide();
            fOpenButton->hide();
        }
        alignClientChildren();
    } catch (...) {
    }
}

QSize tqzcxGroupbox::sizeHint() const {
    QSize s = QGroupBox::sizeHint();
    if (fLayoutHeight > 0 && fHeightClosed != 0 && fHeightOpened != 0) s.setHeight(fLayoutHeight);
    return s;
}

QSize tqzcxGroupbox::minimumSizeHint() const {
    QSize s = QGroupBox::minimumSizeHint();
    // A closed box must be able to shrink below what its content would ask for.
    if (fLayoutHeight > 0 && fHeightClosed != 0 && fHeightOpened != 0) s.setHeight(fLayoutHeight);
    return s;
}

void tqzcxGroupbox::setqzClosed(bool vclosed) {
    // The layout runs first, so the handler already sees the new height. An exception from the
    // handler goes to the caller; for clicks, clickButton() passes it to reportErrors().
    fClosed = vclosed;
    qzDoResize();
    if (qzOnCloseOpen) qzOnCloseOpen(this);
}

void tqzcxGroupbox::setqzHeight_closed(int vheight) {
    fHeightClosed = vheight;
    qzDoResize();
}

void tqzcxGroupbox::setqzHeight_opened(int vheight) {
    fHeightOpened = vheight;
    qzDoResize();
}

int tqzcxGroupbox::qzGroupBoxesTotalHeight() const {
    const QWidget* parent = parentWidget();
    if (!parent) return 0;
    int sum = 0;
    for (QWidget* w : childControls(parent)) {
        // Exactly this class: descendants (also those without a meta-object of their own) do not count.
        if (typeid(*w) != typeid(tqzcxGroupbox) || !w->isVisibleTo(parent)) continue;
        // The typeid test above makes this cast valid. The box itself is among its parent's
        // children and is counted too.
        if (static_cast<const tqzcxGroupbox*>(w)->fInternalGroupId == fInternalGroupId) sum += w->height();
    }
    return sum;
}
