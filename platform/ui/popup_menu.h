// The plain popup menu and its items (in place of the platform's TPopupMenu and TMenuItem).
//
// Menus and items are components: a menu's items are usually owned by the menu and found by
// name among its components. An item stands in its menu as one QAction; an item that gets
// items of its own becomes a sub-menu. The caption "-" makes a separator. A click calls OnClick
// with the item as sender; errors of the handler are reported through the message hook and
// never reach the event loop. Deleting an item takes it, and its sub-items' entries, out of the
// menu.
#pragma once

#include "platform/rtl/component.h"

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace qz::ui {

using MenuNotifyEvent = std::function<void(QObject* Sender)>;

class MenuItem : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)

public:
    explicit MenuItem(qz::rtl::Component* vowner = nullptr);
    ~MenuItem() override;

    QString Caption() const { return fCaption; }
    // "-" makes the item a separator.
    void setCaption(const QString& vcaption);
    bool isSeparator() const;
    bool Visible() const;
    void setVisible(bool von);
    bool Enabled() const;
    void setEnabled(bool von);

    QAction* action() const { return fAction; }
    // The item's own items; the sub-menu is made with the first of them.
    int Count() const;
    MenuItem* Items(int vindex) const;
    void Add(MenuItem* vitem);
    // The item or menu this item was added to (nullptr: none, or the popup menu itself).
    MenuItem* Parent() const { return fParent.data(); }
    QMenu* subMenu() const { return fSubMenu.get(); }

    // Calls OnClick with the item (nothing when empty); errors pass to the caller.
    void Click();
    MenuNotifyEvent OnClick;

private:
    friend class PopupMenu;
    void detach();

    QString fCaption;
    QAction* fAction;
    std::unique_ptr<QMenu> fSubMenu;
    QList<QPointer<MenuItem>> fItems;
    QPointer<MenuItem> fParent;
};

class PopupMenu : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit PopupMenu(qz::rtl::Component* vowner = nullptr);
    ~PopupMenu() override;

    QMenu* menu() const { return fMenu.get(); }
    // The top-level items.
    int Count() const;
    MenuItem* Items(int vindex) const;
    void Add(MenuItem* vitem);
    // Opens the menu at a screen position (does not wait).
    void Popup(int vx, int vy);

private:
    std::unique_ptr<QMenu> fMenu;
    QList<QPointer<MenuItem>> fItems;
};

} // namespace qz::ui
