/*
 * Builds the wizard's frame and keeps the header line in step with the page shown. Each page
 * carries its header text as a dynamic property, and the stack's change signal copies it into the
 * label before pageChanged goes out. Button clicks are only passed on by number; the owner answers
 * them by choosing a page.
 */
#include "liveupdate/wizard_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const char* const kWizardHeaderProperty = "qzWizardHeader";
}

TqzWizardWidget::TqzWizardWidget(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("qzWizardBand"));
    // The id selector limits the background to this frame, and the label colour reaches only
    // labels inside the band because the style sheet is set on it.
    band->setStyleSheet(QStringLiteral("#qzWizardBand { background: #1f4e79; } QLabel { color: white; }"));
    auto* bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(16, 10, 16, 10);
    fTitle = new QLabel(band);
    QFont tf = fTitle->font();
    tf.setPointSize(tf.pointSize() + 5);
    tf.setBold(true);
    fTitle->setFont(tf);
    fHeader = new QLabel(band);
    QFont hf = fHeader->font();
    hf.setPointSize(hf.pointSize() + 1);
    fHeader->setFont(hf);
    bandLayout->addWidget(fTitle);
    bandLayout->addWidget(fHeader);
    outer->addWidget(band);

    fStack = new QStackedWidget(this);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 8);
    body->addWidget(fStack, 1);
    outer->addLayout(body, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 16, 10);
    // The order has to match the Button enum: the index i is both the place in fButtons and the
    // number sent with buttonClicked, so "&Weiter" at 1 is btNext.
    const char* captions[4] = {"&Zurück", "&Weiter", "&Beenden", "Einstellungen"};
    for (int i = 0; i < 4; ++i) {
        fButtons[i] = new QPushButton(QString::fromUtf8(captions[i]), this);
        fButtons[i]->setFixedWidth(kButtonWidth);
        connect(fButtons[i], &QPushButton::clicked, this, [this, i] { Q_EMIT buttonClicked(i); });
    }
    fInfo = new QLabel(this);
    fInfo->setOpenExternalLinks(true);
    fInfo->setTextFormat(Qt::RichText);
    row->addWidget(fButtons[btCustom]);
    row->addSpacing(12);
    row->addWidget(fInfo);
    row->addStretch(1);
    row->addWidget(fButtons[btBack]);
    row->addWidget(fButtons[btNext]);
    row->addSpacing(12);
    row->addWidget(fButtons[btFinish]);
    outer->addLayout(row);

    connect(fStack, &QStackedWidget::currentChanged, this, [this](int) {
        // The page is null once the stack is empty; the header is then cleared.
        QWidget* page = fStack->currentWidget();
        fHeader->setText(page ? page->property(kWizardHeaderProperty).toString() : QString());
        Q_EMIT pageChanged(page);
    });
}

int TqzWizardWidget::addPage(QWidget* vpage, const QString& vheader) {
    // Set before the page joins the stack: the first page added becomes current at once, and the
    // change handler reads this property.
    vpage->setProperty(kWizardHeaderProperty, vheader);
    const int index = fStack->addWidget(vpage);
    if (fStack->count() == 1) fHeader->setText(vheader);
    return index;
}

void TqzWizardWidget::setPageHeader(QWidget* vpage, const QString& vheader) {
    vpage->setProperty(kWizardHeaderProperty, vheader);
    // A page in the background only stores its new header; the change handler shows it when the
    // page comes up.
    if (fStack->currentWidget() == vpage) fHeader->setText(vheader);
}

void TqzWizardWidget::setCurrentPage(QWidget* vpage) {
    // The header and pageChanged follow from the stack's signal, so choosing the page already
    // shown emits nothing.
    fStack->setCurrentWidget(vpage);
}
QWidget* TqzWizardWidget::currentPage() const {
    return fStack->currentWidget();
}
void TqzWizardWidget::setTitle(const QString& vtitle) {
    fTitle->setText(vtitle);
}
QPushButton* TqzWizardWidget::button(Button vbutton) const {
    return fButtons[vbutton];
}

void TqzWizardWidget::setInfoPanel(const QString& vcaption, const QString& vurl) {
    // Escaping keeps quotes and angle brackets from ending the link early. Both texts go into one
    // arg call, so a "%2F" inside the URL is not taken for the second placeholder.
    fInfo->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(vurl.toHtmlEscaped(), vcaption.toHtmlEscaped()));
}
