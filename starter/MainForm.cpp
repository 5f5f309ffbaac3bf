/*
 * Runs the splash window that starts the ERP program. The constructor builds the widgets by hand
 * and FormCreate starts a one-shot timer; its timeout leads to goVRAX3RUN, which lists the
 * configurations and turns them into buttons. A single configuration starts at once, otherwise the
 * window waits for a click on a button, and both ways end in GOVRAX3, which emits finished().
 * Closing the window emits the same signal. The window has no frame, so an event filter on the
 * background picture moves it, and a double click on the prompt label opens the setup program,
 * after whose end the configurations are read again.
 */
#include "starter/MainForm.h"
#include "platform/rtl/exceptions.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/ztools_shellapi.h"
#include "platform/fs/paths.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/window_placement.h"
#include "starter/qzImgBtn.h"
#include "starter/qzProgramWatch.h"
#include "starter/qzStarterPictures.h"
#include "starter/uScrollBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {

constexpr int kStartDelayMs = 1000;
// The start itself uses the values 1 to 5 of this range, so the bar stands at half when the
// configuration is started or offered. setProgress replaces the range.
constexpr int kProgressSteps = 10;
// Pixels between the last configuration button and the line under it.
constexpr int kSeparatorGap = 2;
// Appended to starterDir() without a separator, so that path has to end with one.
const QString kSetupProgram = QStringLiteral("qzssetup3");

// Called from the catch blocks of slots and of the event filter: an exception must not travel on
// through Qt's event loop.
void reportException(const std::exception& e) {
    qz::ui::showError(qz::rtl::messageOf(e));
}

} // namespace

TQZ3START::TQZ3START(std::unique_ptr<TqzStarter> vstarter, QWidget* parent)
    : QWidget(parent), fStarter(std::move(vstarter)) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Norquell ERP wird gestartet ... bitte warten ..."));
    setToolTip(QStringLiteral("Norquell VRAX3 wird gestartet ... bitte warten ..."));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);

    JvImage1 = new QLabel(this);
    JvImage1->setGeometry(0, 0, kClientWidth, kClientHeight);
    JvImage1->setScaledContents(true);
    JvImage1->setPixmap(qzStarterBackground(QSize(kClientWidth, kClientHeight)));
    // The picture covers the whole client area and receives the mouse events there, so dragging is
    // handled on it and not on the window.
    JvImage1->installEventFilter(this);

    vVERSION = new QLabel(this);
    vVERSION->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The top is given twice, once for FormResize and once for the geometry. Both mean the place
    // at the height kClientHeight and must be the same number.
    bottomAnchored(vVERSION, 256)->setGeometry(357, 256, 100, 13);

    notice =
        new QLabel(QStringLiteral("Norquell ERP für Speditionen. Beim Start werden bereitliegende Updates "
                                  "installiert; bitte schließen Sie dieses Fenster nicht."),
                   this);
    notice->setWordWrap(true);
    QFont small = notice->font();
    small.setPointSize(7);
    notice->setFont(small);
    notice->setStyleSheet(QStringLiteral("color: grey;"));
    notice->setEnabled(false);
    bottomAnchored(notice, 272)->setGeometry(124, 272, 341, 44);

    statusbar = new QProgressBar(this);
    statusbar->setTextVisible(false);
    bottomAnchored(statusbar, 231)->setGeometry(124, 231, 341, 22);
    statusbartxt = new QLabel(this);
    statusbartxt->setAlignment(Qt::AlignCenter);
    QFont bold = statusbartxt->font();
    bold.setBold(true);
    statusbartxt->setFont(bold);
    statusbartxt->setAttribute(Qt::WA_TranslucentBackground);
    // The text lies exactly over the progress bar and lets mouse events through to what is beneath
    // it.
    statusbartxt->setAttribute(Qt::WA_TransparentForMouseEvents);
    bottomAnchored(statusbartxt, 231)->setGeometry(124, 231, 341, 22);

    lSELECT = new QLabel(QStringLiteral("Select Start-Configuration:"), this);
    lSELECT->setStyleSheet(QStringLiteral("color: #c0c0c0;"));
    lSELECT->move(124, 13);
    lSELECT->adjustSize();
    lSELECT->installEventFilter(this);

    bAbort = new QToolButton(this);
    bAbort->setAutoRaise(true);
    bAbort->setText(QStringLiteral("\u00d7"));
    bAbort->setCursor(Qt::PointingHandCursor);
    bAbort->setGeometry(450, 11, 20, 20);
    connect(bAbort, &QToolButton::clicked, this, &TQZ3START::bAbortClick);

    cu_bar = new QProgressBar(this);
    cu_bar->setTextVisible(false);
    bottomAnchored(cu_bar, 256)->setGeometry(124, 256, 159, 13);
    cu_bar->hide();

    strich = new QFrame(this);
    strich->setFrameShape(QFrame::NoFrame);
    strich->setStyleSheet(QStringLiteral("background-color: #c0c0c0;"));
    bottomAnchored(strich, 210)->setGeometry(124, 210, 333, 1);

    vSETUPSBOX = new QListWidget(this);
    vSETUPSBOX->hide();

    vConfigNamesBox = new TqzScrollBox(this);
    vConfigNamesBox->setGeometry(120, 33, 349, 194);

    tSTART = new QTimer(this);
    const QList<QPair<QObject*, const char*>> names = {{JvImage1, "JvImage1"},
                                                       {vVERSION, "vVERSION"},
                                                       {notice, "notice"},
                                                       {statusbar, "statusbar"},
                                                       {statusbartxt, "statusbartxt"},
                                                       {lSELECT, "lSELECT"},
                                                       {bAbort, "bAbort"},
                                                       {cu_bar, "cu_bar"},
                                                       {strich, "strich"},
                                                       {vSETUPSBOX, "vSETUPSBOX"},
                                                       {vConfigNamesBox, "vConfigNamesBox"},
                                                       {tSTART, "tSTART"}};
    for (const auto& [object, name] : names)
        object->setObjectName(QString::fromLatin1(name));
    tSTART->setSingleShot(true);
    tSTART->setInterval(kStartDelayMs);
    connect(tSTART, &QTimer::timeout, this, &TQZ3START::tSTARTTimer);

    // Comes last because it uses the labels, the bar and the timer made above.
    FormCreate();
}

TQZ3START::~TQZ3START() = default;

// Records the widget with its top at the unchanged window height and returns it, so that the call
// can be chained with setGeometry. FormResize computes each later place from this recorded top.
QWidget* TQZ3START::bottomAnchored(QWidget* w, int top) {
    fBottomAnchored.append({w, top});
    return w;
}

void TQZ3START::FormCreate() {
    vVERSION->setText(fStarter->versionText());
    fStarter->writeInstallPath();
    // Has to exist before the timer fires, since goVRAX3RUN dereferences it.
    vERPconfig = std::make_unique<tqzERPsettings>();
    pSELECTvisible(false);
    tSTART->start();
    statusbar->setRange(0, kProgressSteps);
    statusbar->setValue(1);
    statusbar->show();
    fStarter->readIniSettings();
    centre();
}

void TQZ3START::centre() {
    qz::ui::centreWindow(this);
}

void TQZ3START::tSTARTTimer() {
    statusbar->setValue(2);
    tSTART->stop();
    try {
        goVRAX3RUN();
    } catch (const std::exception& e) {
        reportException(e);
    }
}

void TQZ3START::goVRAX3RUN() {
    tSTART->stop();
    hide();
    // The hiding is done before the window takes its new height: a geometry report of the
    // hidden window arriving later would put the old height back.
    QCoreApplication::processEvents();
    vlastconfig.clear();
    const TqzStarterListing listing = fStarter->listConfigurations(*vERPconfig);
    tqzImgBtn* defaultButton = showConfigurations(listing);

    fStarter->determineInstallPath();

    QCoreApplication::processEvents();
    centre();
    show();
    raise();
    activateWindow();
    if (defaultButton) defaultButton->setFocus();
    statusbar->setValue(3);

    // A failed check of the system parameters does not stop the start: the exception is dropped
    // and the configurations are still offered.
    try {
        vERPconfig->ADS_CheckSystemParameters(qzGetSystemDir() + QStringLiteral("adslocal.cfg"));
    } catch (const std::exception&) {
    }
    statusbar->setValue(4);

    // Exactly one configuration leaves nothing to choose and starts directly. With none or with
    // several the prompt, the line and the abort button appear instead.
    if (listing.names.size() == 1) {
        statusbartxt->setText(QStringLiteral("STARTING ..."));
        statusbar->setValue(5);
        GOVRAX3(listing.names.first());
        return;
    }
    statusbartxt->setText(QStringLiteral("SELECT CONFIGURATION"));
    statusbar->setValue(5);
    pSELECTvisible(true);
    statusbar->hide();
}

// Replaces the buttons by those of the listing and returns the default one, or nullptr when the
// listing marks none. It runs at the start and again after the setup program has ended, so it must
// leave nothing of an earlier listing behind.
tqzImgBtn* TQZ3START::showConfigurations(const TqzStarterListing& listing) {
    vSETUPSBOX->clear();
    vSETUPSBOX->addItems(listing.names);

    // findChildren returns a list of its own, so deleting the buttons does not disturb the loop.
    // They go at once, not through deleteLater, so that old and new buttons never stand together
    // in the box.
    for (tqzImgBtn* old : vConfigNamesBox->content()->findChildren<tqzImgBtn*>())
        delete old;
    // The growth is added to the fixed base height, not to the present one: two listings with a
    // growth of 40 leave the window 40 pixels taller, not 80.
    resize(kClientWidth, kClientHeight + listing.windowGrowth);
    const QIcon image(qzConfigButtonImage());
    tqzImgBtn* defaultButton = nullptr;
    for (const TqzStarterButton& b : listing.buttons) {
        auto* btn = new tqzImgBtn(vConfigNamesBox->content());
        btn->setObjectName(b.componentName);
        // Carries the configuration's name to configcallbtnClick, which reads it back from the
        // clicked button. The caption is only what the user sees.
        btn->setCommandLinkHint(b.configName);
        btn->setCursor(Qt::PointingHandCursor);
        btn->setFlat(false);
        btn->setIcon(image);
        btn->setIconSize(QSize(32, 32));
        btn->setGeometry(b.left, b.top, b.width, b.height);
        btn->setCaption(b.caption);
        btn->setTag(b.tag);
        btn->setStyleSheet(
            QStringLiteral("tqzImgBtn { background-color: white; text-align: left; padding-left: 10px;"
                           " border: 1px solid #d0d0d0; }"
                           "tqzImgBtn:default { border: 2px solid #2a5d8f; }"
                           "tqzImgBtn:hover { background-color: #eef4fa; }"));
        connect(btn, &tqzImgBtn::clicked, this, &TQZ3START::configcallbtnClick);
        if (b.isDefault) {
            btn->setDefault(true);
            defaultButton = btn;
        }
        btn->show();
    }
    vConfigNamesBox->fitContent();
    // Called directly because resize() may bring no resize event now: a hidden window gets it only
    // when shown, and an unchanged size gives none, while the content's height may still have
    // changed.
    FormResize();
    vlastconfig = listing.lastConfig;
    vSETUPSBOX->setCurrentRow(listing.selected);
    return defaultButton;
}

// Unlike goVRAX3RUN it starts nothing by itself, even when only one configuration is left; the
// user still clicks.
void TQZ3START::readConfigurationsAgain() {
    try {
        tqzImgBtn* defaultButton = showConfigurations(fStarter->listConfigurations(*vERPconfig));
        centre();
        if (defaultButton) defaultButton->setFocus();
    } catch (const std::exception& e) {
        reportException(e);
    }
}

// Reports a failed start itself and emits finished() in either case, so that signal does not mean
// that the program was started.
void TQZ3START::GOVRAX3(const QString& vconfigname) {
    try {
        fStarter->GOVRAX3(*vERPconfig, vconfigname, this);
    } catch (const std::exception& e) {
        reportException(e);
    }
    Q_EMIT finished();
}

// Works only as a slot, since the button is found through sender(). When config_setactive throws,
// GOVRAX3 is not reached and finished() is not emitted: the error is shown, the buttons are
// enabled again and the user can choose anew.
void TQZ3START::configcallbtnClick() {
    auto* btn = qobject_cast<tqzImgBtn*>(sender());
    if (!btn) return;
    // Blocks further clicks while the start runs, in case events are processed during it.
    vConfigNamesBox->setEnabled(false);
    btn->setEnabled(false);
    try {
        const QString name = btn->commandLinkHint();
        vERPconfig->config_setactive(name);
        statusbar->show();
        GOVRAX3(name);
    } catch (const std::exception& e) {
        reportException(e);
    }
    vConfigNamesBox->setEnabled(true);
    btn->setEnabled(true);
}

void TQZ3START::lSELECTDblClick() {
    const QString setup = qz::fs::resolveNoCase(fStarter->starterDir() + kSetupProgram);
    if (!QFileInfo(setup).isFile()) return;
    // The splash stays on top of everything else, but not of the program it starts: the
    // setup's windows and questions would open behind it. The hint goes before the start, so
    // that the splash is shown again (changing the hint hides it) before the setup's window.
    setStaysOnTop(false);
    qint64 pid = 0;
    if (qzStartProgram(setup, fStarter->starterDir(), QString(), false, this, &pid) != 0 || pid == 0) {
        // Another setup started earlier may still be running; then the splash has to stay below
        // it.
        if (fChildPrograms.isEmpty()) setStaysOnTop(true);
        return;
    }
    auto* watch = new TqzProgramWatch(pid, this);
    fChildPrograms.append(watch);
    // The splash goes back on top only when the last watched program ends: with two running, the
    // first end leaves one entry in the list and changes nothing, the second empties it. The
    // configurations are read again after each end. The watch is the sender of this signal, hence
    // deleteLater and not delete.
    connect(watch, &TqzProgramWatch::ended, this, [this, watch] {
        fChildPrograms.removeOne(watch);
        watch->deleteLater();
        if (fChildPrograms.isEmpty()) setStaysOnTop(true);
        readConfigurationsAgain();
    });
}

void TQZ3START::setStaysOnTop(bool von) {
    // Without a change there is nothing to set, and the window is spared being hidden and shown
    // again.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == von) return;
    const bool visible = isVisible();
    const QPoint at = pos();
    // Changing a window's flags hides it: it is shown again where it was.
    setWindowFlag(Qt::WindowStaysOnTopHint, von);
    move(at);
    if (visible) show();
}

void TQZ3START::bAbortClick() {
    close();
}

void TQZ3START::pSELECTvisible(bool vvisible) {
    lSELECT->setVisible(vvisible);
    strich->setVisible(vvisible);
    bAbort->setVisible(vvisible);
}

void TQZ3START::setStatusText(const QString& vtext) {
    statusbartxt->setText(vtext);
    // Paints at once instead of waiting for the event loop, so the text is seen even when long
    // work follows.
    statusbartxt->repaint();
}

void TQZ3START::setProgress(int vmin, int vmax, int vposition) {
    // The range goes first, because QProgressBar ignores a value outside its range: 50 would have
    // no effect while the range is still 0 to 10.
    statusbar->setRange(vmin, vmax);
    statusbar->setValue(vposition);
}

// Uses the label of the selection prompt for the folder. The label is in no layout, so its size
// must be fitted to the new text by hand.
void TQZ3START::showUpdatesFolder(const QString& vfolder) {
    lSELECT->setText(vfolder);
    lSELECT->adjustSize();
    lSELECT->show();
    lSELECT->repaint();
}

QProgressBar* TQZ3START::updateBar() {
    return cu_bar;
}

void TQZ3START::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

// Computes every place from fixed numbers and the growth, so repeated calls do not drift. With a
// growth of 60 the progress bar goes from 231 to 291 and the button box from a height of 194 to
// 254.
void TQZ3START::FormResize() {
    JvImage1->setGeometry(0, 0, width(), height());
    const int growth = height() - kClientHeight;
    for (const auto& [w, top] : fBottomAnchored)
        w->move(w->x(), top + growth);
    vConfigNamesBox->setGeometry(120, 33, 349, 194 + growth);
    // The line goes under the last button, never behind it (from four buttons on the buttons
    // reach below its place).
    const int buttonsBottom =
        vConfigNamesBox->y() + std::min(vConfigNamesBox->content()->height(), vConfigNamesBox->height());
    // The loop above has put the line back to its anchored place, so it is only ever pushed down
    // from there. Without growth and with a content 200 high, the box ends at 33 + 194 = 227 and
    // the line moves from 210 to 229.
    if (strich->y() < buttonsBottom + kSeparatorGap) strich->move(strich->x(), buttonsBottom + kSeparatorGap);
}

// FormClose: closing the window (the abort button or the window manager) ends the starter.
void TQZ3START::closeEvent(QCloseEvent* event) {
    // A window closed within the first second must not start the program afterwards.
    tSTART->stop();
    event->accept();
    Q_EMIT finished();
}

bool TQZ3START::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (watched == lSELECT && event->type() == QEvent::MouseButtonDblClick) {
            lSELECTDblClick();
            return true;
        }
        // Only mouse events are QMouseEvents: the type decides before the cast.
        if (watched == JvImage1) {
            switch (event->type()) {
            case QEvent::MouseButtonPress: { // JvImage1MouseDown
                const auto* me = static_cast<QMouseEvent*>(event);
                // Global coordinates, because the window moves under the pointer and local ones
                // would shift with it.
                vstart = me->globalPosition().toPoint();
                fDragging = me->button() == Qt::LeftButton;
                return true;
            }
            case QEvent::MouseMove: { // JvImage1MouseMove
                const auto* me = static_cast<QMouseEvent*>(event);
                // The button state is checked as well, so a release that never arrived here does
                // not leave the window stuck to the pointer.
                if (fDragging && (me->buttons() & Qt::LeftButton)) {
                    const QPoint now = me->globalPosition().toPoint();
                    move(pos() + now - vstart);
                    // The next move counts from here. From 500,300 to 510,305 the window moves by
                    // 10,5; with the old start kept, the next event would add that distance again.
                    vstart = now;
                }
                return true;
            }
            case QEvent::MouseButtonRelease: // JvImage1MouseUp
                fDragging = false;
                return true;
            default:
                break;
            }
        }
    } catch (const std::exception& e) {
        reportException(e);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
