// Bars in place of the third-party bar manager: a manager with two image lists (small and
// large), tool bars with item links, bar buttons and large bar buttons, and bar popup menus.
//
// Items are named components of their owner (usually a form's component) and carry one
// QAction, which every bar and popup menu that links the item shows; deleting an item removes
// it from all of them. A link places an item in one bar or popup menu; a link with BeginGroup
// is preceded by a separator (not as the first visible entry). Changes of the links rebuild the
// bar at once, or once at the end of a BeginUpdate/EndUpdate bracket.
//
// A click (the action triggered, or Click()) calls OnClick with the item as sender; errors of
// the handler are reported through the message hook and never reach the event loop.
#pragma once

#include "platform/rtl/component.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QToolBar;

namespace qz::ui {

class BarManager;

using BarNotifyEvent = std::function<void(QObject* Sender)>;

class BarItem : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE setImageIndex)
    Q_PROPERTY(int LargeImageIndex READ LargeImageIndex WRITE setLargeImageIndex)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)

public:
    explicit BarItem(qz::rtl::Component* vowner = nullptr);
    ~BarItem() override;

    // The manager whose image lists give the item its icons (nullptr: no icons).
    BarManager* barManager() const { return fManager.data(); }
    void setBarManager(BarManager* vmanager);

    QString Caption() const;
    void setCaption(const QString& vcaption);
    QString Hint() const;
    void setHint(const QString& vhint);
    int ImageIndex() const { return fImageIndex; }
    void setImageIndex(int vindex);
    int LargeImageIndex() const { return fLargeImageIndex; }
    void setLargeImageIndex(int vindex);
    bool Visible() const;
    void setVisible(bool vvisible);
    // Large items show their text under the large image in a bar.
    virtual bool isLarge() const { return false; }

    // The action that stands for the item in bars and menus.
    QAction* action() const { return fAction; }
    // Calls OnClick with the item (nothing when empty); errors pass to the caller.
    void Click();

    BarNotifyEvent OnClick;

    // Applies the images of the manager again (the manager's lists changed).
    void updateIcon();

private:
    QAction* fAction;
    QPointer<BarManager> fManager;
    QString fHint;
    int fImageIndex = -1;
    int fLargeImageIndex = -1;
};

class BarButton : public BarItem {
    Q_OBJECT
public:
    using BarItem::BarItem;
};

class BarLargeButton : public BarButton {
    Q_OBJECT
public:
    using BarButton::BarButton;
    bool isLarge() const override { return true; }
};

class BarItemLinks;

// One place of an item in a bar or popup menu.
class BarItemLink {
public:
    explicit BarItemLink(BarItemLinks& vlinks) : fLinks(vlinks) {}
    BarItem* Item() const { return fItem.data(); }
    void setItem(BarItem* vitem);
    // Position among the links; setting it moves the link (clamped to the list).
    int Index() const;
    void setIndex(int vindex);
    bool BeginGroup() const { return fBeginGroup; }
    void setBeginGroup(bool von);

private:
    BarItemLinks& fLinks;
    QPointer<BarItem> fItem;
    bool fBeginGroup = false;
};

// The links of one bar or popup menu, in order.
class BarItemLinks {
public:
    explicit BarItemLinks(std::function<void()> vrebuild) : fRebuild(std::move(vrebuild)) {}
    BarItemLinks(const BarItemLinks&) = delete;
    BarItemLinks& operator=(const BarItemLinks&) = delete;

    int Count() const { return int(fLinks.size()); }
    BarItemLink* at(int vindex) const;
    BarItemLink* Add();
    // The first link of the item; nullptr when it has none here.
    BarItemLink* linkOf(const BarItem* vitem) const;
    void BeginUpdate() { ++fUpdating; }
    void EndUpdate();

private:
    friend class BarItemLink;
    void changed();
    int indexOf(const BarItemLink* vlink) const;
    void move(const BarItemLink* vlink, int vindex);

    std::vector<std::unique_ptr<BarItemLink>> fLinks;
    std::function<void()> fRebuild;
    int fUpdating = 0;
};

// A tool bar of the manager; it shows its own QToolBar or one it was given (a form's).
class Bar : public qz::rtl::Component {
    Q_OBJECT
public:
    // vtoolBar nullptr: the bar makes its own (deleted with the bar).
    Bar(BarManager* vmanager, QToolBar* vtoolBar = nullptr);
    ~Bar() override;
    BarManager* barManager() const { return fManager.data(); }
    QToolBar* toolBar() const;
    BarItemLinks& ItemLinks() { return fLinks; }
    // Shows the links again (done by the links themselves after each change).
    void rebuild();

private:
    QPointer<BarManager> fManager;
    QPointer<QToolBar> fToolBar;
    std::unique_ptr<QToolBar> fOwnToolBar;
    BarItemLinks fLinks;
};

class BarPopupMenu : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit BarPopupMenu(qz::rtl::Component* vowner = nullptr);
    ~BarPopupMenu() override;
    BarManager* barManager() const { return fManager.data(); }
    void setBarManager(BarManager* vmanager) { fManager = vmanager; }
    QMenu* menu() const { return fMenu.get(); }
    BarItemLinks& ItemLinks() { return fLinks; }
    void rebuild();
    // Opens the menu at a screen position (does not wait).
    void Popup(int vx, int vy);

private:
    QPointer<BarManager> fManager;
    std::unique_ptr<QMenu> fMenu;
    BarItemLinks fLinks;
};

class BarManager : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit BarManager(qz::rtl::Component* vowner = nullptr);
    ~BarManager() override;

    // The two image lists; icons are looked up by ImageIndex and LargeImageIndex.
    const QList<QIcon>& Images() const { return fImages; }
    void setImages(const QList<QIcon>& vimages);
    const QList<QIcon>& LargeImages() const { return fLargeImages; }
    void setLargeImages(const QList<QIcon>& vimages);
    QSize imageSize() const { return fImageSize; }
    QSize largeImageSize() const { return fLargeImageSize; }

    // A new bar (owned by the manager) over its own tool bar or the given one.
    Bar* AddBar(QToolBar* vtoolBar = nullptr);
    // A new button owned by the manager's owner, with this manager's images.
    BarButton* AddButton();

private:
    friend class BarItem;
    void updateItems();

    QList<QPointer<BarItem>> fItems;
    QList<QIcon> fImages;
    QList<QIcon> fLargeImages;
    QSize fImageSize{16, 16};
    QSize fLargeImageSize{32, 32};
};

} // namespace qz::ui
