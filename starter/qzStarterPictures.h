// Pictures of the starter and the administration notice, drawn at run time so that the
// programs need no image files.
#pragma once

#include <QPixmap>
#include <QSize>

// The start window's background: a dark band with the product name on the left, white beside.
QPixmap qzStarterBackground(const QSize& vsize);
// The 32 x 32 picture on every configuration button: a database.
QPixmap qzConfigButtonImage();
// The heading picture of the administration notice.
QPixmap qzAdminPicture(const QSize& vsize);
