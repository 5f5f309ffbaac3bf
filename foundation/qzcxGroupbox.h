// Unit qzcxGroupbox: tqzcxGroupbox, a group box the user can collapse to a small height and open
// again with two flat buttons "-" and "+" in its top right corner.
//
// The open and closed heights are properties; both must be set (non-zero) for the box to lay
// itself out and show the buttons. The open height is bounded by the height the content needs
// (measured once, on the first layout) and follows the scaling the form applied at load
// (qzOriginalHeight against the height the box had been designed with).
//
// The height arithmetic and the content measurement are plain functions below, so they can be
// checked without a window. The layout swallows every error: a box that cannot lay itself out
// keeps its height.
//
// Client alignment: a child widget whose dynamic property "Align" is alClient (5) fills the
// box's client area and counts for the content height through its own children.
#pragma once

#include <QGroupBox>
#include <QList>
#include <functional>

class QToolButton;

namespace qz::rtl {
class Component;
}
namespace qz::ui {
class FormComponent;
}

// A notify event: called with the object that fired it.
using TqzNotifyEvent = std::function<void(QObject* Sender)>;

// Alignment of a child control as the dynamic property "Align" holds it (alClient = 5).
inline constexpr const char* kqzAlignProperty = "Align";
inline constexpr int kqzAlClient = 5;
bool qzIsClientAligned(const QWidget* vcontrol);
void qzSetClientAligned(QWidget* vcontrol, bool vclient);

// The state the layout height depends on.
struct tqzGroupBoxMetrics {
    bool closed = false;
    int heightClosed = 0;
    int heightOpened = 0;
    int originalHeight = 0; // height at load, 0 when not loaded
    bool closedAtLoad = false;
    int contentHeight = 0; // 0 when unknown
};

// The height the box takes; -1 when a height is missing (the box keeps its height then).
// Closed or open height, scaled by the load-time factor, plus 1; open boxes are kept between
// the content height and the content height plus the closed height.
int qzGroupBoxLayoutHeight(const tqzGroupBoxMetrics& m);

// The height the children of a control need: the lowest lower edge of the visible children
// plus 4 (children that start above the edge reached so far are skipped); a client-aligned
// child adds the content height of its own children (to a depth of 10). `vskip` are not
// counted. At depth 0 relative to the control, deeper relative to its parent.
int qzContentHeight(const QWidget* vcontrol, const QList<const QWidget*>& vskip, int vdepth = 0);

class tqzcxGroupbox : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int qzGroupBoxesTotalHeight READ qzGroupBoxesTotalHeight)
    Q_PROPERTY(int qzOriginalHeight READ qzOriginalHeight WRITE setqzOriginalHeight)
    Q_PROPERTY(bool qzClosed READ qzClosed WRITE setqzClosed)
    Q_PROPERTY(int qzMinWidth READ qzMinWidth WRITE setqzMinWidth)
    Q_PROPERTY(int qzHeight_closed READ qzHeight_closed WRITE setqzHeight_closed)
    Q_PROPERTY(int qzHeight_opened READ qzHeight_opened WRITE setqzHeight_opened)
    Q_PROPERTY(int qzInternalGroupId READ qzInternalGroupId WRITE setqzInternalGroupId)
    Q_PROPERTY(QString Caption READ title WRITE setTitle)
    Q_PROPERTY(QString Name READ Name WRITE setName)

public:
    explicit tqzcxGroupbox(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzcxGroupbox() override;

    // The box among its owner's components (names, FindComponent); the owner deletes it.
    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;
    QString Name() const;
    void setName(const QString& vname);

    // After the form has been built: the current height becomes qzOriginalHeight, the closed
    // state is remembered as the load state, and the box lays itself out.
    void Loaded();
    // The layout routine (scripts: "qzDoResize"); errors are swallowed.
    void qzDoResize();

    // Sum of the heights of the visible boxes of exactly this class, in the same parent, with
    // the same qzInternalGroupId; 0 without a parent.
    int qzGroupBoxesTotalHeight() const;
    int qzOriginalHeight() const { return fOriginalHeight; }
    void setqzOriginalHeight(int vheight) { fOriginalHeight = vheight; }
    bool qzClosed() const { return fClosed; }
    // Lays out, then fires qzOnCloseOpen (after every write).
    void setqzClosed(bool vclosed);
    int qzMinWidth() const { return fMinWidth; }
    void setqzMinWidth(int vwidth) { fMinWidth = vwidth; }
    int qzHeight_closed() const { return fHeightClosed; }
    void setqzHeight_closed(int vheight);
    int qzHeight_opened() const { return fHeightOpened; }
    void setqzHeight_opened(int vheight);
    int qzInternalGroupId() const { return fInternalGroupId; }
    void setqzInternalGroupId(int vid) { fInternalGroupId = vid; }

    QToolButton* closeButton() const { return fCloseButton; }
    QToolButton* openButton() const { return fOpenButton; }

    TqzNotifyEvent qzOnCloseOpen;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* makeButton(const QString& vcaption, const QColor& vcolor);
    void placeButtons();
    void alignClientChildren();
    void clickButton(bool vclose);

    qz::ui::FormComponent* fComponent = nullptr;
    QToolButton* fCloseButton = nullptr;
    QToolButton* fOpenButton = nullptr;
    int fOriginalHeight = 0;
    bool fClosed = false;
    bool fClosedAtLoad = false;
    int fMinWidth = 0;
    int fHeightClosed = 0;
    int fHeightOpened = 0;
    int fInternalGroupId = 0;
    int fContentHeight = 0;
    int fLayoutHeight = 0; // the height the last layout gave, 0 before
};
