/*
 * Checks that a label keeps its fixed version text, font and transparent background, and that its
 * width follows the caption until auto-sizing is switched off.
 */
#include "foundation/QZLabel.h"

#include "platform/rtl/component.h"

#include <QApplication>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>

namespace {

using qz::test::ensureWidgetApp;

} // namespace

TEST(QZLabel, TransparentTahomaWithFixedVersion) {
    if (!ensureWidgetApp()) GTEST_SKIP() << "no widget application";
    tQZLabel label;
    EXPECT_EQ(label.qzVersion(), QStringLiteral("Norquell LABEL - Unicode Label"));
    // The name is found whatever its case: QZVERSION here and qzVersion below name the same
    // property.
    EXPECT_EQ(qz::rtl::getPublishedProperty(&label, QStringLiteral("QZVERSION")).toString(),
              QStringLiteral("Norquell LABEL - Unicode Label"));
    EXPECT_FALSE(qz::rtl::setPublishedProperty(&label, QStringLiteral("qzVersion"), QStringLiteral("x")))
        << "read-only";
    EXPECT_EQ(label.font().family(), QStringLiteral("Tahoma"));
    EXPECT_FALSE(label.autoFillBackground());
}

TEST(QZLabel, CaptionSizesTheLabel) {
    if (!ensureWidgetApp()) GTEST_SKIP() << "no widget application";
    tQZLabel label;
    label.setCaption(QStringLiteral("Kurz"));
    const int shortWidth = label.width();
    // Setting the caption by property name must resize the label just as setCaption does.
    qz::rtl::setPublishedProperty(&label, QStringLiteral("Caption"),
                                  QStringLiteral("Ein deutlich längerer Text"));
    EXPECT_EQ(label.text(), QStringLiteral("Ein deutlich längerer Text"));
    EXPECT_GT(label.width(), shortWidth);

    // With auto-sizing off, the width of 30 must survive a longer caption.
    label.setAutoSize(false);
    label.resize(30, 20);
    label.setCaption(QStringLiteral("Noch ein viel längerer Text"));
    EXPECT_EQ(label.width(), 30);
}
