/*
 * Builds popup menus and sub-menus from items that each wrap one QAction. Add() first detaches an
 * item from where it is shown, then puts its action into the QMenu and a guarded pointer into the
 * item list. Deleted items leave empty pointers behind, which counting and indexing pass over.
 */
#include "platform/ui/popup_menu.h"

#include "platform/ui/error_report.h"

#include <QAction>
#include <QMenu>

namespace qz::ui {

namespace {

// The index counts living items only: in a list of A, a deleted item and C, index 1 gives C. An
// index out of range, also a negative one, gives nullptr.
MenuItem* liveItem(const QList<QPointer<MenuItem>>& vitems, int vindex) {
    int i = 0;
    for (const QPointer<MenuItem>& item : vitems)
        if (item && i++ == vindex) return item.data();
    return nullptr;
}

int liveCount(const QList<QPointer<MenuItem>>& vitems) {
    int n = 0;
    for (const QPointer<MenuItem>& item : vitems)
        if (item) ++n;
    return n;
}

} // namespace

MenuItem::MenuItem(qz::rtl::Component* vowner) : qz::rtl::Component(vowner), fAction(new QAction(this)) {
    QObject::connect(fAction, &QAction::triggered, this, [this] { reportErrors([this] { Click(); }); });
}

MenuItem::~MenuItem() {
    destroying();
    // The sub-menu goes with the item; the items themselves belong to their owners.
    fAction->setMenu(nullptr);
}

void MenuItem::setCaption(const QString& vcaption) {
    fCaption = vcaption;
    // Set anew each time, so an item whose caption changes from "-" to a text stops being a
    // separator.
    fAction->setSeparator(vcaption == QLatin1String("-"));
    fAction->setText(vcaption);
}

bool MenuItem::isSeparator() const {
    return fAction->isSeparator();
}

bool MenuItem::Visible() const {
    return fAction->isVisible();
}

void MenuItem::setVisible(bool von) {
    fAction->setVisible(von);
}

bool MenuItem::Enabled() const {
    return fAction->isEnabled();
}

void MenuItem::setEnabled(bool von) {
    fAction->setEnabled(von);
}

int MenuItem::Count() const {
    return liveCount(fItems);
}

MenuItem* MenuItem::Items(int vindex) const {
    return liveItem(fItems, vindex);
}

void MenuItem::detach() {
    if (MenuItem* p = fParent.data()) p->fItems.removeAll(this);
    // A copy of the list, since removeAction() changes the action's own list during the loop.
    const QList<QObject*> shownIn = fAction->associatedObjects();
    for (QObject* o : shownIn)
        if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(fAction);
    fParent = nullptr;
}

void MenuItem::Add(MenuItem* vitem) {
    if (!vitem || vitem == this) return;
    vitem->detach();
    if (!fSubMenu) {
        fSubMenu = std::make_unique<QMenu>();
        // QAction does not take ownership of its menu; fSubMenu keeps it.
        fAction->setMenu(fSubMenu.get());
    }
    fSubMenu->addAction(vitem->action());
    fItems.append(vitem);
    vitem->fParent = this;
}

void MenuItem::Click() {
    if (OnClick) OnClick(this);
}

PopupMenu::PopupMenu(qz::rtl::Component* vowner)
    : qz::rtl::Component(vowner), fMenu(std::make_unique<QMenu>()) {}

PopupMenu::~PopupMenu() {
    destroying();
}

int PopupMenu::Count() const {
    return liveCount(fItems);
}

MenuItem* PopupMenu::Items(int vindex) const {
    return liveItem(fItems, vindex);
}

void PopupMenu::Add(MenuItem* vitem) {
    if (!vitem) return;
    vitem->detach();
    fMenu->addAction(vitem->action());
    fItems.append(vitem);
}

void PopupMenu::Popup(int vx, int vy) {
    fMenu->popup(QPoint(vx, vy));
}

} // namespace qz::ui
