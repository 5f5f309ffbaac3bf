// tqzTriggerMenuItem: a menu item that names a global script function. The popup-menu builder
// of scripts fills the two fields; the host's trigger-click handler reads them from the sender.
#pragma once

#include "platform/ui/popup_menu.h"

class tqzTriggerMenuItem : public qz::ui::MenuItem {
    Q_OBJECT
    Q_PROPERTY(bool fGlobalFunction MEMBER fGlobalFunction)
    Q_PROPERTY(QString fGlobalFunctionname MEMBER fGlobalFunctionname)

public:
    using qz::ui::MenuItem::MenuItem;

    bool fGlobalFunction = false;
    QString fGlobalFunctionname;
};
