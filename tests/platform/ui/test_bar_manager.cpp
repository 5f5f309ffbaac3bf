// Bars, bar popup menus, plain popup menus and the data-aware image: links in order with their
// groups, items leaving every bar when deleted, clicks with their sender, sub-menus, pictures
// read from a blob and a blob that is no picture.
#include "platform/ui/bar_manager.h"

#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/db_image.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/popup_menu.h"
#include "tests/support/image_bytes.h"
#include "tests/support/qt_application_env.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QToolBar>
#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

using namespace qz::ui;

QString u8bar(const char* s) {
    return QString::fromUtf8(s);
}

// The texts of a tool bar or menu, "|" for a separator.
QStringList shownTexts(const QWidget& vwidget) {
    QStringList texts;
    // Hidden actions stay in the widget's list, so they are left out here to get what a user would
    // see.
    for (const QAction* a : vwidget.actions())
        if (a->isVisible()) texts << (a->isSeparator() ? u8bar("|") : a->text());
    return texts;
}

struct Bars : ::testing::Test {
    // A failed ASSERT in SetUp makes gtest skip the test body, so no widget is used without an
    // application.
    void SetUp() override { ASSERT_TRUE(qz::test::ensureWidgetApp()); }
    // Declared before the manager, which is given its address. Members are destroyed in reverse
    // order, so the manager goes first.
    qz::rtl::Component owner;
    BarManager manager{&owner};
    // The returned button belongs to the manager's side; the tests only borrow the pointer, and
    // deleting one is itself a case under test.
    BarButton* button(const char* caption) {
        BarButton* b = manager.AddButton();
        b->setCaption(u8bar(caption));
        return b;
    }
};

TEST_F(Bars, LinksShowInOrderWithGroupsAndLoseDeletedItems) {
    Bar* bar = manager.AddBar();
    BarButton* neu = button("Neu");
    BarButton* speichern = button("Speichern");
    auto* gross = new BarLargeButton(&owner);
    gross->setCaption(u8bar("Groß"));
    BarItemLinks& links = bar->ItemLinks();
    // Holds back the tool bar while links are added and still have no item or group; EndUpdate
    // shows them all at once.
    links.BeginUpdate();
    links.Add()->setItem(neu);
    links.Add()->setItem(speichern);
    BarItemLink* g = links.Add();
    g->setItem(gross);
    g->setBeginGroup(true);
    EXPECT_TRUE(shownTexts(*bar->toolBar()).isEmpty()) << "nothing shows inside the update bracket";
    links.EndUpdate();
    EXPECT_EQ(shownTexts(*bar->toolBar()),
              (QStringList{u8bar("Neu"), u8bar("Speichern"), u8bar("|"), u8bar("Groß")}));
    // Moves the link from place 2 to 0 and pushes the others back by one. BeginGroup stays set,
    // but no separator is shown in front of the first item.
    g->setIndex(0); // a group at the start needs no separator
    EXPECT_EQ(shownTexts(*bar->toolBar()), (QStringList{u8bar("Groß"), u8bar("Neu"), u8bar("Speichern")}));
    links.at(2)->setIndex(99); // clamped to the end: no change
    EXPECT_EQ(links.at(2)->Item(), speichern);
    // Hiding works on the item: its link stays in the list, and only the tool bar leaves it out.
    speichern->setVisible(false);
    EXPECT_EQ(shownTexts(*bar->toolBar()), (QStringList{u8bar("Groß"), u8bar("Neu")}));
    delete neu;
    EXPECT_EQ(shownTexts(*bar->toolBar()), QStringList{u8bar("Groß")});
    // The link outlives its item and keeps its place with a null item, so code that walks the
    // links must check for null.
    EXPECT_EQ(links.at(1)->Item(), nullptr);
}

TEST_F(Bars, ClicksNameTheItemAndHandlerErrorsAreReported) {
    BarButton* b = button("Los");
    QList<QObject*> senders;
    // The handler always throws, so the two ways to click can be told apart. An exception must not
    // pass through Qt's signal delivery, so trigger() has to catch it and show it as a message.
    b->OnClick = [&](QObject* sender) {
        senders << sender;
        throw std::runtime_error("kaputt");
    };
    QStringList boxes;
    // Takes the place of the message box, which would wait for a user. It holds references to
    // local variables, so it must be removed before the test ends.
    setMessageHandler([&](const MessageRequest& r) {
        boxes << r.text;
        return r.defaultResult;
    });
    b->action()->trigger(); // from the event loop's side: reported
    setMessageHandler({});
    EXPECT_EQ(senders, QList<QObject*>{b});
    EXPECT_EQ(boxes, QStringList{u8bar("kaputt")});
    // Comes last because it runs the handler again and adds a second sender to the list checked
    // above.
    EXPECT_THROW(b->Click(), std::runtime_error); // a program's call sees the error
}

TEST_F(Bars, ImagesComeFromTheManagersLists) {
    QPixmap small(16, 16), large(32, 32);
    small.fill(Qt::red);
    large.fill(Qt::blue);
    manager.setImages({QIcon(small)});
    manager.setLargeImages({QIcon(large)});
    BarButton* b = button("a");
    auto* l = new BarLargeButton(&owner);
    // This button was made with the owner alone, not by the manager, so it has to be told whose
    // image lists its indexes refer to.
    l->setBarManager(&manager);
    b->setImageIndex(0);
    l->setImageIndex(0);
    l->setLargeImageIndex(0);
    // Index 0 means red in the small list and blue in the large one, so the colour of one pixel
    // shows which list the icon came from.
    EXPECT_EQ(b->action()->icon().pixmap(16).toImage().pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(l->action()->icon().pixmap(32).toImage().pixelColor(1, 1), QColor(Qt::blue));
    b->setImageIndex(5); // out of range: no icon
    EXPECT_TRUE(b->action()->icon().isNull());
}

TEST_F(Bars, PopupMenusNestItemsAndSeparators) {
    PopupMenu pm(&owner);
    // The constructor argument does not put the item into the menu; only Add does, as the counts
    // and texts below show.
    auto* datei = new MenuItem(&pm);
    datei->setCaption(u8bar("Datei"));
    auto* neu = new MenuItem(&pm);
    neu->setCaption(u8bar("Neu"));
    auto* sep = new MenuItem(&pm);
    // A caption of "-" alone turns the item into a separator.
    sep->setCaption(u8bar("-"));
    pm.Add(datei);
    datei->Add(neu);
    datei->Add(sep);
    ASSERT_TRUE(datei->subMenu());
    EXPECT_EQ(shownTexts(*pm.menu()), QStringList{u8bar("Datei")});
    EXPECT_EQ(shownTexts(*datei->subMenu()), (QStringList{u8bar("Neu"), u8bar("|")}));
    EXPECT_EQ(neu->Parent(), datei);
    // Moving an item takes it out of its old place.
    pm.Add(neu);
    EXPECT_EQ(datei->Count(), 1);
    EXPECT_EQ(shownTexts(*pm.menu()), (QStringList{u8bar("Datei"), u8bar("Neu")}));
    // neu was moved out just before, so it survives; the menu goes from two items to one.
    delete datei; // with its sub-menu
    EXPECT_EQ(pm.Count(), 1);
    EXPECT_EQ(shownTexts(*pm.menu()), QStringList{u8bar("Neu")});
}

TEST(DbImageTest, ShowsABlobScaledInProportionAndNamesABadOne) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    qz::memtable::MemTable table;
    table.fieldDefs().add(u8bar("BILD"), qz::db::FieldType::Blob);
    table.open();
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::green);
    table.appendRecord({Variant(qz::test::imageBytes(img, "JPEG"))});
    table.appendRecord({Variant(QByteArray("kein Bild"))});
    // Goes back to the record with the picture, so that the image finds it when it is bound.
    table.first();
    qz::db::DataSource source;
    source.setDataSet(&table);
    // Declared after the table and the source, so it is destroyed before the objects it is bound
    // to.
    DbImage image;
    image.resize(80, 80);
    image.setStretch(true);
    image.setProportional(true);
    image.dataBinding()->setDataSource(&source);
    image.dataBinding()->setDataField(u8bar("BILD"));
    EXPECT_EQ(image.image().size(), QSize(200, 100));
    // The smaller factor wins: 80/200 is 0.4 and 80/100 is 0.8, so 200 x 100 becomes 80 x 40.
    // Without proportion, both sides are stretched to 80.
    EXPECT_EQ(image.pixmap().size(), QSize(80, 40));
    image.setProportional(false);
    EXPECT_EQ(image.pixmap().size(), QSize(80, 80));
    table.next();
    // On a blob that can't be read the earlier picture must go, or it would seem to belong to this
    // record. The error names the field so that the bad data can be found.
    EXPECT_TRUE(image.image().isNull());
    EXPECT_TRUE(image.loadError().contains(u8bar("BILD"))) << image.loadError().toStdString();
    EXPECT_TRUE(image.pixmap().isNull());
}

} // namespace
