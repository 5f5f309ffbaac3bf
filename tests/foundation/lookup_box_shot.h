// The picture the list tests of the lookup boxes leave for a look: the form with the opened list
// window below the box, saved in the artefacts folder (tests/support/artefacts.h).
#pragma once

#include "tests/support/artefacts.h"
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace qz::test {

// Saves the picture as vfileName in the artefacts folder; whether saving worked.
inline bool saveListShot(QWidget& vform, QWidget& vlist, const QString& vfileName) {
    const QImage top = vform.grab().toImage();
    const QImage list = vlist.grab().toImage();
    QImage shot(qMax(top.width(), list.width() + 10), top.height() + list.height(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    QPainter p(&shot);
    p.drawImage(0, 0, top);
    p.drawImage(10, 34, list);
    p.end();
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return shot.save(dir + QLatin1Char('/') + vfileName);
}

} // namespace qz::test
