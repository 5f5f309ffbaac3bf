/*
 * Builds the whole notice in the constructor: a white window of fixed size with a picture, a
 * German text and an OK button at hand-set coordinates. The button's click leads to close(), and
 * the window hands no result back.
 */
#include "starter/Unit1.h"

#include "platform/ui/window_placement.h"
#include "starter/qzStarterPictures.h"

#include <QLabel>
#include <QPushButton>

TQZS3ADMIN::TQZS3ADMIN(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Norquell ERP \"ADMIN\""));
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    setFixedSize(kClientWidth, kClientHeight);

    fPicture = new QLabel(this);
    fPicture->setGeometry(8, 8, 324, 92);
    fPicture->setAttribute(Qt::WA_TranslucentBackground);
    fPicture->setPixmap(qzAdminPicture(QSize(324, 92)));

    fNotice = new QLabel(
        QStringLiteral("Die ERP-Administration kann ab sofort nur noch direkt aus dem Norquell ERP "
                       "Programm aus der Verwaltung gestartet werden und ist ein Bestandteil der "
                       "Hauptanwendung."),
        this);
    fNotice->setWordWrap(true);
    fNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fNotice->setGeometry(8, 106, 324, 74);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    // The right edge, 257 + 75 = 332, lines up with the picture and the text (8 + 324), and the
    // bottom, 186 + 25 = 211, leaves 8 of the 219 pixels free.
    Button1->setGeometry(257, 186, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TQZS3ADMIN::Button1Click);

    qz::ui::centreWindow(this);
}

void TQZS3ADMIN::Button1Click() {
    close();
}
