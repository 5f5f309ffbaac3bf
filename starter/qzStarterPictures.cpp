/*
 * Paints the pictures in memory with QPainter and returns them as pixmaps. Each function fills its
 * pixmap first, because a new QPixmap has undefined contents, and then draws from back to front,
 * so a later shape covers an earlier one. The colours above the functions are shared, so changing
 * one alters several pictures at once.
 */
#include "starter/qzStarterPictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace {

const QColor kBandDark(0x12, 0x2b, 0x4a);
const QColor kBandLight(0x2a, 0x5d, 0x8f);
const QColor kAccent(0xe8, 0x8a, 0x1a);
constexpr int kBandWidth = 112;
constexpr int kIconSize = 32;

void drawProductName(QPainter& p, const QRect& area, int pointSize) {
    QFont f(QStringLiteral("Sans Serif"));
    f.setPointSize(pointSize);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(area, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Norquell"));
    f.setPointSize(pointSize + 6);
    p.setFont(f);
    p.setPen(kAccent);
    // The second line starts pointSize * 2 pixels below the first: with 13 that is 26 pixels down,
    // in 19 point type. The offset is in pixels but the type in points, so the gap depends on the
    // screen resolution.
    p.drawText(area.adjusted(0, pointSize * 2, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("ERP"));
}

} // namespace

QPixmap qzStarterBackground(const QSize& vsize) {
    QPixmap pm(vsize);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, 0, vsize.height());
    band.setColorAt(0, kBandLight);
    band.setColorAt(1, kBandDark);
    p.fillRect(QRect(0, 0, kBandWidth, vsize.height()), band);
    p.fillRect(QRect(kBandWidth, 0, 3, vsize.height()), kAccent);
    drawProductName(p, QRect(0, 24, kBandWidth, 80), 13);
    return pm;
}

QPixmap qzConfigButtonImage() {
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBandDark, 1.5));
    p.setBrush(kBandLight);
    const QRectF body(6, 7, 20, 20);
    p.drawRect(body.adjusted(0, 3, 0, -3));
    // Drawn from the bottom up: the ellipses centred on y = 24 and y = 10 lie on the lower and
    // upper edge of the body, which runs from 10 to 24.
    for (int y : {24, 17, 10})
        p.drawEllipse(QRectF(6, y - 3, 20, 6));
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(6, 4, 20, 6));
    return pm;
}

QPixmap qzAdminPicture(const QSize& vsize) {
    QPixmap pm(vsize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, vsize.width(), 0);
    band.setColorAt(0, kBandDark);
    band.setColorAt(1, kBandLight);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(vsize)), 6, 6);
    drawProductName(p, QRect(0, 14, vsize.width(), vsize.height()), 14);
    return pm;
}
