/*
 * Shows a finished RenderedDocument one page at a time and prints it. Buttons, keys and the zoom
 * box change page_ or percent_ and then call refresh, which renders the current page anew through
 * pageImage. Printing does not reuse that picture but paints the pages again at the printer's
 * resolution. Closing the window emits closed(), which ends a waiting waitClosed.
 */
#include "platform/report/report_preview.h"

#include "platform/report/report.h"
#include "platform/report/report_output.h"

#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qz::report {

namespace {
constexpr double kScreenDpiAt100 = 96;
}

// vreport may be null, which gives the default title and 100 percent. It is kept as a plain
// pointer that printThroughDialog uses later, so a report passed here has to outlive the window.
PreviewWindow::PreviewWindow(Report* vreport, RenderedDocument vdoc, QWidget* parent)
    : QWidget(parent, Qt::Window), report_(vreport), doc_(std::move(vdoc)) {
    setObjectName(QStringLiteral("ppPrintPreview"));
    setWindowTitle(vreport && !vreport->PreviewCaption.isEmpty() ? vreport->PreviewCaption
                                                                 : QStringLiteral("Vorschau"));
    auto* bar = new QHBoxLayout;
    auto* print = new QPushButton(QStringLiteral("Drucken"), this);
    auto* first = new QPushButton(QStringLiteral("|<"), this);
    auto* prior = new QPushButton(QStringLiteral("<"), this);
    auto* next = new QPushButton(QStringLiteral(">"), this);
    auto* last = new QPushButton(QStringLiteral(">|"), this);
    zoom_ = new QComboBox(this);
    zoom_->setObjectName(QStringLiteral("mskPreviewPercentage"));
    zoom_->setEditable(true);
    for (int z : {25, 50, 75, 100, 125, 150, 200, 300})
        zoom_->addItem(QStringLiteral("%1%").arg(z));
    pageLabel_ = new QLabel(this);
    bar->addWidget(print);
    bar->addWidget(zoom_);
    bar->addWidget(first);
    bar->addWidget(prior);
    bar->addWidget(pageLabel_);
    bar->addWidget(next);
    bar->addWidget(last);
    bar->addStretch();
    view_ = new QLabel;
    view_->setAlignment(Qt::AlignCenter);
    scroll_ = new QScrollArea(this);
    scroll_->setWidget(view_);
    scroll_->setWidgetResizable(true);
    scroll_->setBackgroundRole(QPalette::Dark);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(scroll_, 1);
    connect(print, &QPushButton::clicked, this, &PreviewWindow::printThroughDialog);
    connect(first, &QPushButton::clicked, this, [this] { setPage(0); });
    connect(prior, &QPushButton::clicked, this, [this] { setPage(page_ - 1); });
    connect(next, &QPushButton::clicked, this, [this] { setPage(page_ + 1); });
    connect(last, &QPushButton::clicked, this, [this] { setPage(pageCount() - 1); });
    // Connected after the box is filled, since adding the first entry already changes the current
    // text. It runs at each keystroke: typing "150" ignores "1" as below 10, shows 15 percent,
    // then 150. An empty box gives 0 and changes nothing.
    connect(zoom_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        QString digits;
        for (QChar c : t)
            if (c.isDigit()) digits += c;
        const int z = digits.toInt();
        if (z >= 10 && z <= 1000 && z != percent_) {
            percent_ = z;
            refresh();
        }
    });
    setZoomPercent(vreport ? int(vreport->Zoom) : 100);
    resize(900, 1000);
    refresh();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::setPage(int vpage) {
    // Lets the buttons and keys pass page_ - 1 or page_ + 1 unchecked. The inner max keeps the
    // upper bound at 0 for a document without pages, as clamp needs ordered bounds.
    vpage = std::clamp(vpage, 0, std::max(0, pageCount() - 1));
    if (vpage == page_) return;
    page_ = vpage;
    refresh();
}

void PreviewWindow::setZoomPercent(int vpercent) {
    // Set before the box text, so that the handler of the box finds the same value and does not
    // draw a second time.
    percent_ = std::clamp(vpercent, 10, 1000);
    zoom_->setCurrentText(QStringLiteral("%1%").arg(percent_));
    refresh();
}

void PreviewWindow::refresh() {
    pageLabel_->setText(QStringLiteral("Seite %1 von %2").arg(page_ + 1).arg(pageCount()));
    if (pageCount() == 0) {
        view_->setText(QStringLiteral("Keine Daten"));
        return;
    }
    // At 150 percent this asks for 144 dpi.
    view_->setPixmap(QPixmap::fromImage(pageImage(doc_, page_, kScreenDpiAt100 * percent_ / 100.0)));
}

void PreviewWindow::waitClosed() {
    QEventLoop loop;
    connect(this, &PreviewWindow::closed, &loop, &QEventLoop::quit);
    loop.exec();
}

void PreviewWindow::printThroughDialog() {
    QPrinter printer(QPrinter::HighResolution);
    if (report_) printer.setDocName(report_->printer.documentName);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Set after the dialog, so the report's page size replaces one chosen there, and before the
    // painter starts, so it holds from the first page. The resolution is read below for the same
    // reason: another printer may have another one.
    printer.setPageSize(QPageSize(QSizeF(doc_.pageWidth, doc_.pageHeight), QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&printer);
    const double s = printer.resolution() / 25.4;
    for (int i = 0; i < pageCount(); ++i) {
        if (i > 0) printer.newPage();
        paintReportPage(p, doc_.pages[i], s);
    }
}

void PreviewWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (OnShow) OnShow(this);
}

void PreviewWindow::closeEvent(QCloseEvent* e) {
    // OnClose runs first and must not delete the window, because the lines after it still use it.
    // closed() comes last, so waitClosed returns only after both.
    if (OnClose) OnClose(this);
    QWidget::closeEvent(e);
    Q_EMIT closed();
}

void PreviewWindow::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_PageDown:
        setPage(page_ + 1);
        break;
    case Qt::Key_PageUp:
        setPage(page_ - 1);
        break;
    case Qt::Key_Home:
        setPage(0);
        break;
    case Qt::Key_End:
        setPage(pageCount() - 1);
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

} // namespace qz::report
