// The monitor adapter, script unit "qzform": "TMonitor" over a QScreen (bounds, its number in
// QGuiApplication::screens(), primary) and the "Monitor" of both form bases, the screen the
// form lies on. A nil target reads as nothing.
#include "trigger/adapters/adapter.h"

#include "foundation/qzFormbase.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

using qz::rtl::Variant;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzform");

Variant monitorRead(HostCall& c) {
    auto* screen = qobject_cast<QScreen*>(c.object());
    if (!screen) return Variant();
    const QString n = c.name().toLower();
    const QRect g = screen->geometry();
    if (n == QLatin1String("height")) return Variant(g.height());
    if (n == QLatin1String("width")) return Variant(g.width());
    if (n == QLatin1String("left")) return Variant(g.x());
    if (n == QLatin1String("top")) return Variant(g.y());
    if (n == QLatin1String("monitornum")) return Variant(int(QGuiApplication::screens().indexOf(screen)));
    if (n == QLatin1String("primary")) return Variant(screen == QGuiApplication::primaryScreen());
    return Variant();
}

// The screen of a form: where its window is, else where its centre lies, else the primary one.
Variant formMonitor(HostCall& c) {
    auto* w = qobject_cast<QWidget*>(c.object());
    if (!w) return Variant();
    QScreen* screen = w->screen();
    if (!screen) screen = QGuiApplication::screenAt(w->geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return Variant(static_cast<QObject*>(screen));
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzform) {
    HostClass& m = lib.addClass(kUnit, QStringLiteral("TMonitor"), &QScreen::staticMetaObject,
                                QStringLiteral("TObject"));
    for (const char* name : {"height", "width", "left", "top", "MonitorNum", "Primary"})
        m.addProperty(QString::fromLatin1(name), monitorRead);
    // "Monitor" extends the form classes the core adapter registered, so the classes derived from
    // them (TqzForm, tqzRibbonForm) have it too; a second registration would not reach them.
    const struct {
        const char* name;
        const QMetaObject* meta;
    } forms[] = {{"tqzBaseform", &tqzBaseform::staticMetaObject},
                 {"tqzBaseRibbonForm", &tqzBaseRibbonForm::staticMetaObject}};
    for (const auto& f : forms) {
        auto* cls = const_cast<HostClass*>(lib.findClass(QString::fromLatin1(f.name)));
        if (!cls || cls->metaObject() != f.meta)
            cls = &lib.addClass(kUnit, QString::fromLatin1(f.name), f.meta);
        cls->addProperty(QStringLiteral("Monitor"), formMonitor);
    }
}
