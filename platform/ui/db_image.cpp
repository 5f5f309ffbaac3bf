/*
 * Decodes the bound field's bytes into fImage at each data change and derives the visible pixmap
 * from it. Resizing and the two scaling flags only repeat the scaling, from the decoded picture,
 * so shrinking and enlarging the control loses no detail.
 */
#include "platform/ui/db_image.h"

#include "platform/db/field.h"

#include <QBuffer>
#include <QImageReader>
#include <QPixmap>

namespace qz::ui {

DbImage::DbImage(qz::rtl::Component* vowner, QWidget* parent)
    : QLabel(parent), DbControl(this), fOwned(this, vowner) {
    setAlignment(Qt::AlignCenter);
}

void DbImage::setStretch(bool von) {
    fStretch = von;
    showScaled();
}

void DbImage::setProportional(bool von) {
    fProportional = von;
    showScaled();
}

// The image and the error are cleared first, so that a null field, no field or an unreadable blob
// keeps nothing of the previous record.
void DbImage::showField(qz::db::Field* vfield) {
    fImage = QImage();
    fLoadError.clear();
    if (vfield && !vfield->isNull()) {
        QByteArray bytes = vfield->asBytes();
        // QBuffer works on bytes without a copy, so bytes must live until the reader is done.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        fImage = reader.read();
        if (fImage.isNull())
            fLoadError = QStringLiteral("Field %1 holds no picture: %2")
                             .arg(vfield->fieldName(), reader.errorString());
    }
    showScaled();
}

void DbImage::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    showScaled();
}

void DbImage::showScaled() {
    if (fImage.isNull()) {
        clear();
        return;
    }
    QImage shown = fImage;
    // Proportional has no effect without Stretch. With both, a 400x200 picture in a 100x100
    // control becomes 100x50.
    if (fStretch && width() > 0 && height() > 0)
        shown = fImage.scaled(size(), fProportional ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    setPixmap(QPixmap::fromImage(shown));
}

} // namespace qz::ui
