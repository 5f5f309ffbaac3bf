/*
 * Shows items in tool bars and popup menus through one QAction per item. Caption, hint, visibility
 * and icon are set on that action and so appear wherever it is shown, without a rebuild. Changes
 * to links go through BarItemLinks::changed(), which calls the rebuild of the owning bar or menu
 * unless an update bracket is open. The manager holds weak pointers to its items and has them
 * fetch their icons again when an image list is replaced.
 */
#include "platform/ui/bar_manager.h"

#include "platform/ui/error_report.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

namespace qz::ui {

// --- BarItem ---------------------------------------------------------------------------------------

BarItem::BarItem(qz::rtl::Component* vowner) : qz::rtl::Component(vowner), fAction(new QAction(this)) {
    // The action is a child of the item: it dies with it, and Bar::rebuild recognises item actions
    // by that parent. The wrapper is for clicks from Qt, since an exception must not pass through
    // the event loop.
    QObject::connect(fAction, &QAction::triggered, this, [this] { reportErrors([this] { Click(); }); });
}

BarItem::~BarItem() {
    destroying();
}

void BarItem::setBarManager(BarManager* vmanager) {
    // Returning early keeps the item from being entered twice in the same manager's list.
    if (fManager == vmanager) return;
    if (fManager) fManager->fItems.removeAll(this);
    fManager = vmanager;
    if (vmanager) vmanager->fItems.append(this);
    updateIcon();
}

QString BarItem::Caption() const {
    return fAction->text();
}

void BarItem::setCaption(const QString& vcaption) {
    fAction->setText(vcaption);
    // Tool buttons take their label from the icon text, menus from the text, so both are set.
    fAction->setIconText(vcaption);
}

// Returns the stored string because QAction::toolTip() gives the action's text when no tip is set.
QString BarItem::Hint() const {
    return fHint;
}

void BarItem::setHint(const QString& vhint) {
    fHint = vhint;
    fAction->setToolTip(vhint);
    fAction->setStatusTip(vhint);
}

void BarItem::setImageIndex(int vindex) {
    fImageIndex = vindex;
    updateIcon();
}

void BarItem::setLargeImageIndex(int vindex) {
    fLargeImageIndex = vindex;
    updateIcon();
}

bool BarItem::Visible() const {
    return fAction->isVisible();
}

void BarItem::setVisible(bool vvisible) {
    // The links stay, so an item shown again reappears in its old place.
    fAction->setVisible(vvisible);
}

void BarItem::Click() {
    if (OnClick) OnClick(this);
}

void BarItem::updateIcon() {
    QIcon icon;
    if (BarManager* m = fManager.data()) {
        // A large item shows its large image where it has one, else the small one.
        const QList<QIcon>& large = m->LargeImages();
        const QList<QIcon>& small = m->Images();
        // With LargeImageIndex 4, three large images and ImageIndex 2, a large item gets small
        // image 2 if that exists. When neither index fits, the empty icon clears the previous one.
        if (isLarge() && fLargeImageIndex >= 0 && fLargeImageIndex < large.size())
            icon = large.at(fLargeImageIndex);
        else if (fImageIndex >= 0 && fImageIndex < small.size())
            icon = small.at(fImageIndex);
    }
    fAction->setIcon(icon);
}

// --- links -----------------------------------------------------------------------------------------

void BarItemLink::setItem(BarItem* vitem) {
    // A null item is allowed: the link keeps its position but shows nothing.
    fItem = vitem;
    fLinks.changed();
}

int BarItemLink::Index() const {
    return fLinks.indexOf(this);
}

void BarItemLink::setIndex(int vindex) {
    fLinks.move(this, vindex);
}

void BarItemLink::setBeginGroup(bool von) {
    fBeginGroup = von;
    fLinks.changed();
}

// The vector holds pointers to the links, so a returned link stays valid when others are added or
// moved.
BarItemLink* BarItemLinks::at(int vindex) const {
    if (vindex < 0 || vindex >= Count()) return nullptr;
    return fLinks[size_t(vindex)].get();
}

// The new link has no item yet, so this rebuild skips it and setItem causes another; use
// BeginUpdate when adding several.
BarItemLink* BarItemLinks::Add() {
    fLinks.push_back(std::make_unique<BarItemLink>(*this));
    changed();
    return fLinks.back().get();
}

// Called with nullptr, it finds the first link without an item.
BarItemLink* BarItemLinks::linkOf(const BarItem* vitem) const {
    for (const auto& l : fLinks)
        if (l->Item() == vitem) return l.get();
    return nullptr;
}

// Brackets nest, and the outermost end rebuilds, even if nothing changed. A surplus call is
// ignored, so the counter cannot go below zero.
void BarItemLinks::EndUpdate() {
    if (fUpdating > 0 && --fUpdating == 0) changed();
}

void BarItemLinks::changed() {
    if (fUpdating == 0 && fRebuild) fRebuild();
}

int BarItemLinks::indexOf(const BarItemLink* vlink) const {
    for (size_t i = 0; i < fLinks.size(); ++i)
        if (fLinks[i].get() == vlink) return int(i);
    return -1;
}

void BarItemLinks::move(const BarItemLink* vlink, int vindex) {
    const int from = indexOf(vlink);
    if (from < 0) return;
    // vindex is the final position, counted after removal: moving A to 2 in A, B, C, D leaves B,
    // C, D, and inserting at 2 gives B, C, A, D.
    const int to = std::clamp(vindex, 0, Count() - 1);
    if (from == to) return;
    // Taken out before the erase, which would otherwise destroy the link.
    auto link = std::move(fLinks[size_t(from)]);
    fLinks.erase(fLinks.begin() + from);
    fLinks.insert(fLinks.begin() + to, std::move(link));
    changed();
}

namespace {

// Puts the linked items' actions into a menu, separators before groups.
void showLinks(QMenu& vwidget, BarItemLinks& vlinks) {
    // QMenu::clear() deletes the separators, which belong to the menu; the item actions belong to
    // their items and are merely removed.
    vwidget.clear();
    bool first = true;
    for (int i = 0; i < vlinks.Count(); ++i) {
        BarItem* item = vlinks.at(i)->Item();
        if (!item) continue;
        if (vlinks.at(i)->BeginGroup() && !first) {
            auto* separator = new QAction(&vwidget);
            separator->setSeparator(true);
            vwidget.addAction(separator);
        }
        vwidget.addAction(item->action());
        first = false;
    }
}

} // namespace

// --- Bar -------------------------------------------------------------------------------------------

Bar::Bar(BarManager* vmanager, QToolBar* vtoolBar)
    : qz::rtl::Component(vmanager), fManager(vmanager), fLinks([this] { rebuild(); }) {
    // fOwnToolBar stays empty for a tool bar passed in, so the bar does not delete a form's tool
    // bar.
    if (!vtoolBar) {
        fOwnToolBar = std::make_unique<QToolBar>();
        vtoolBar = fOwnToolBar.get();
    }
    fToolBar = vtoolBar;
    rebuild();
}

Bar::~Bar() {
    destroying();
}

QToolBar* Bar::toolBar() const {
    return fToolBar.data();
}

void Bar::rebuild() {
    QToolBar* bar = fToolBar.data();
    // A form may delete its tool bar before the bar; the weak pointer is then null.
    if (!bar) return;
    // QToolBar::clear() would also take actions that others put there; remove only ours.
    const QList<QAction*> before = bar->actions();
    // Walks a copy, because removing changes the tool bar's own list. Separators were made for
    // this bar and are deleted; item actions may also be shown elsewhere and are just removed.
    for (QAction* a : before)
        if (a->property("qzBarSeparator").toBool())
            delete a;
        else if (qobject_cast<BarItem*>(a->parent()))
            bar->removeAction(a);
    bool first = true;
    for (int i = 0; i < fLinks.Count(); ++i) {
        BarItem* item = fLinks.at(i)->Item();
        if (!item) continue;
        if (fLinks.at(i)->BeginGroup() && !first) bar->addSeparator()->setProperty("qzBarSeparator", true);
        bar->addAction(item->action());
        first = false;
        // The button exists once the action has been added, and a rebuild creates a new one, so
        // style and size are set here each time.
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(item->action()))) {
            const bool large = item->isLarge();
            button->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
            if (large && fManager) button->setIconSize(fManager->largeImageSize());
        }
    }
}

// --- BarPopupMenu ----------------------------------------------------------------------------------

BarPopupMenu::BarPopupMenu(qz::rtl::Component* vowner)
    : qz::rtl::Component(vowner), fMenu(std::make_unique<QMenu>()), fLinks([this] { rebuild(); }) {}

BarPopupMenu::~BarPopupMenu() {
    destroying();
}

void BarPopupMenu::rebuild() {
    showLinks(*fMenu, fLinks);
}

void BarPopupMenu::Popup(int vx, int vy) {
    fMenu->popup(QPoint(vx, vy));
}

// --- BarManager ------------------------------------------------------------------------------------

BarManager::BarManager(qz::rtl::Component* vowner) : qz::rtl::Component(vowner) {}

BarManager::~BarManager() {
    destroying();
}

void BarManager::setImages(const QList<QIcon>& vimages) {
    fImages = vimages;
    updateItems();
}

void BarManager::setLargeImages(const QList<QIcon>& vimages) {
    fLargeImages = vimages;
    updateItems();
}

void BarManager::updateItems() {
    // Deleted items leave null pointers in the list, which are skipped.
    for (const QPointer<BarItem>& item : std::as_const(fItems))
        if (item) item->updateIcon();
}

Bar* BarManager::AddBar(QToolBar* vtoolBar) {
    return new Bar(this, vtoolBar);
}

BarButton* BarManager::AddButton() {
    // Registering with the manager supplies the icons; the button appears nowhere until a link is
    // given it.
    auto* button = new BarButton(owner());
    button->setBarManager(this);
    return button;
}

} // namespace qz::ui
