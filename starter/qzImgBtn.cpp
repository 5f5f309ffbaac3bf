#include "starter/qzImgBtn.h"

#include <QApplication>
#include <QPalette>

tqzImgBtn::tqzImgBtn(QWidget* parent) : QPushButton(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Button, QApplication::palette().color(QPalette::Button));
    setPalette(p);
}
