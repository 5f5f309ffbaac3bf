// The data-aware image (in place of the third-party DB image): shows the picture stored in a
// blob field, read with QImageReader whatever its format (PNG, JPEG, BMP, GIF, ...). With
// Stretch the picture fills the control, with Proportional as well it keeps its aspect ratio.
// The control only shows the picture; it never writes the field. A blob that is no picture
// shows nothing; loadError() then names the field and the reader's reason.
#pragma once

#include "platform/ui/editors.h"

#include <QImage>
#include <QLabel>

namespace qz::ui {

class DbImage : public QLabel, public DbControl {
    Q_OBJECT
    Q_PROPERTY(QString GraphicClassName READ GraphicClassName WRITE setGraphicClassName)
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)
    Q_PROPERTY(bool Proportional READ Proportional WRITE setProportional)

public:
    explicit DbImage(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }

    // The class name the original control used for the picture; kept for scripts, not used.
    QString GraphicClassName() const { return fGraphicClassName; }
    void setGraphicClassName(const QString& v) { fGraphicClassName = v; }
    bool Stretch() const { return fStretch; }
    void setStretch(bool von);
    bool Proportional() const { return fProportional; }
    void setProportional(bool von);

    // The picture as read (null when none).
    const QImage& image() const { return fImage; }
    const QString& loadError() const { return fLoadError; }

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field&) override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    void showScaled();

    OwnedControl fOwned;
    QString fGraphicClassName;
    bool fStretch = false;
    bool fProportional = false;
    QImage fImage;
    QString fLoadError;
};

} // namespace qz::ui
