/*
 * Puts a Qt label into the owner tree: the FormComponent created with it carries owner and name,
 * while caption and size stay with QLabel.
 */
#include "foundation/QZLabel.h"

#include "platform/ui/form_component.h"

tQZLabel::tQZLabel(qz::rtl::Component* AOwner, QWidget* parent) : QLabel(parent) {
    fComponent = new qz::ui::FormComponent(this, AOwner);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont f = font();
    f.setFamily(QString::fromLatin1(kqzLabelFontName));
    setFont(f);
}

tQZLabel::~tQZLabel() {
    // Either side may go first: when the component is already being destroyed, it must not be
    // deleted a second time.
    fComponent->releaseForm();
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* tQZLabel::component() const {
    return fComponent;
}

qz::rtl::Component* tQZLabel::Owner() const {
    return fComponent->owner();
}

QString tQZLabel::Name() const {
    return fComponent->name();
}

void tQZLabel::setName(const QString& vname) {
    fComponent->setName(vname);
    setObjectName(vname);
}

void tQZLabel::setCaption(const QString& vcaption) {
    setText(vcaption);
    if (fAutoSize) adjustSize();
}

void tQZLabel::setAutoSize(bool vautoSize) {
    fAutoSize = vautoSize;
    if (fAutoSize) adjustSize();
}
