// The form builders of the core adapter (unit "qzERP") from scripts: edit controls bound to an
// ERP table and unbound, lookup boxes, trigger buttons, bar buttons and popup menus, script
// forms, and the trigger-click wiring to the host's main form.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/QZLabel.h"
#include "foundation/qzAPOSDbCombobox.h"
#include "foundation/qzAdressDbCombobox.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzForm.h"
#include "foundation/qzTriggerMenuItem.h"
#include "foundation/qzcxDBCheckBoxStringsUnit.h"
#include "foundation/qzcxtriggerbuttonunit.h"
#include "platform/db/data_source.h"
#include "platform/db/field.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/bar_manager.h"
#include "platform/ui/db_date_time_edit.h"
#include "platform/ui/db_image.h"
#include "platform/ui/editors.h"
#include "platform/ui/form_component.h"
#include "platform/ui/popup_menu.h"
#include "tests/support/artefacts.h"
#include "tests/support/erp_db.h"
#include "tests/support/image_bytes.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// The conversion to QObject* happens in the parameter, so a Variant made from the result holds an
// object pointer whatever the class of the argument, with no cast at each call.
QObject* builderObj(QObject* v) {
    return v;
}

// mkpath creates missing parent folders too and succeeds when the folder is already there, so
// every caller can simply save to the returned path.
QString builderArtefact(const char* name) {
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

// A picture of 120 x 60 with a clear 2:1 ratio, which the image test needs to tell proportional
// scaling from plain stretching. The painter is ended before the image is encoded.
QByteArray pngBytes() {
    QImage img(120, 60, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QPainter p(&img);
    p.fillRect(10, 10, 40, 40, Qt::yellow);
    p.end();
    return qz::test::imageBytes(img, "PNG");
}

// An ERP database with an address and a picture, the tables open behind data sources, a
// ribbon main form whose trigger-click handler records its senders, and a form to build on.
struct QzErpBuilders : ::testing::Test {
    // The order of the members matters. The bar manager and the popup are built on
    // form.component(), so the form must come before them, and destruction runs the other way,
    // with the interpreter first and the database last.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    // Held by pointer so that a test can destroy the main form early and check what the wired
    // handlers do afterwards.
    std::unique_ptr<tqzRibbonForm> main = std::make_unique<tqzRibbonForm>();
    TqzForm form{qz::ui::application()};
    tqzAdsTAble addresses, pictures;
    qz::db::DataSource ds, dsPicture;
    // Both are owned by the form's component, so they count among its components. Tests that check
    // a total have to add these two.
    qz::ui::BarManager manager{form.component()};
    qz::ui::BarPopupMenu barPopup{form.component()};
    QList<QObject*> clicks;
    TqzInterpreter in;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        in.setADSConnection(&conn);
        ASSERT_TRUE(in.sql()->RunQuery(q("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_ORT, K_NAME) VALUES (1, "
                                         "'MUELLER', 'Berlin', 'Müller GmbH')"),
                                       true));
        // The connection has to be in place before the tables are opened below.
        for (auto* t : {&addresses, &pictures})
            t->setConnection(&conn);
        addresses.setTableName(q("ADRESSEN"));
        pictures.setTableName(q("DATEIANLAGEN"));
        addresses.open();
        // The timestamp is written through the table instead of the INSERT. It has a time with
        // seconds, so the date, time and date-and-time edits each have a part of their own to
        // show.
        addresses.edit();
        addresses.fieldByName(q("IODATUM"))
            ->setValue(
                Variant::fromDate(qz::rtl::fromQDateTime(QDateTime(QDate(2026, 12, 16), QTime(14, 30, 15)))));
        addresses.post();
        pictures.open();
        pictures.append();
        pictures.fieldByName(q("DATA"))->setAsBytes(pngBytes());
        pictures.post();
        // The data sources are attached once the rows are posted, so controls built on them start
        // with stored values.
        ds.setDataSet(&addresses);
        dsPicture.setDataSet(&pictures);
        form.component()->setName(q("fScript"));
        form.resize(640, 420);
        // Whatever the builders wire to the main form ends up in clicks, in the order of the
        // clicks.
        main->OnTriggerClick = [this](QObject* sender) { clicks << sender; };
        // Gives the main form a connection as well; unbound SQL lookup boxes have no table from
        // which to take one.
        main->setADSDataBase(&conn);
        qz::ui::setMainForm(main.get());
        barPopup.setBarManager(&manager);
        // These names are how the scripts of all the tests below reach the C++ objects.
        in.qzStandardConstants_load({{q("Form"), Variant(builderObj(&form))},
                                     {q("Main"), Variant(builderObj(main.get()))},
                                     {q("DS"), Variant(builderObj(&ds))},
                                     {q("DSPic"), Variant(builderObj(&dsPicture))},
                                     {q("Bar"), Variant(builderObj(main->RibbonBar()))},
                                     {q("BarPopup"), Variant(builderObj(&barPopup))}});
    }
    // Runs after a failed assertion too, so the global main form pointer never outlives the
    // unique_ptr that holds the form.
    void TearDown() override { qz::ui::setMainForm(nullptr); }
    // The function is called Main_ because "Main" is already the constant for the ribbon form.
    Variant run(const QString& body, const QString& decls = QString()) {
        in.engine().compile(decls + q("\nfunction Main_: Variant;\n") + body + q("\nbegin end."));
        return in.engine().call(q("Main_"));
    }
    // Looks up a component by name among those of the form. If the component itself is not a T, it
    // may stand for a form, so the form behind it is tried next. A missing name and a wrong type
    // both give null, so callers assert on the result.
    template <class T> T* built(const char* name) {
        Component* k = form.component()->findComponent(q(name));
        if (!k) return nullptr;
        if (auto* t = qobject_cast<T*>(k)) return t;
        return qobject_cast<T*>(qz::ui::formOf(k));
    }
};

TEST_F(QzErpBuilders, EditBuildersBindOrNameTheirControls) {
    // The numbers after the form are top, left and width, in that order. A bound control is named
    // "e_" plus the field in small letters; an unbound one, built with nil, takes its name from
    // the argument that otherwise names the field.
    run(q(R"(
begin
  qztf_label('lKunde', 'Kunde:', Form, 10, 10, 80);
  qztf_textfeld(DS, 'K_KURZ', Form, 10, 100, 120);
  qztf_textfeld(nil, 'Freitext 1', Form, 40, 100, 120);
  qztf_checkbox(DS, 'K_NUMMER', 'Aktiv', Form, 70, 100, 120);
  qztf_checkbox(nil, 'chk', 'Lose', Form, 70, 240, 120);
  qztf_checkboxstrings(DS, 'K_ORT', 'Berlin?', '  Berlin ', Form, 100, 100, 120);
  qztf_checkboxstringsdv(DS, 'K_NAME', 'GmbH?', ' GmbH', ' AG ', Form, 100, 240, 120);
  qztf_textfeldmemo(DS, 'K_NAME', Form, 130, 100, 200, 50);
  qztf_textfeldmemo(nil, 'notiz', Form, 130, 320, 150, 40);
  qztf_imagefeld(DSPic, 'DATA', Form, 190, 100, 100, 80);
  qztf_datumfeld(DS, 'IODATUM', Form, 280, 100, 120);
  qztf_datumzeitfeld(nil, 'wann', Form, 280, 240, 160);
  qztf_datumzeitfeld(DS, 'IODATUM', Form, 250, 240, 160);
  qztf_zeitfeld(nil, 'uhr', Form, 310, 100, 80);
  qztf_zeitfeld(DS, 'IODATUM', Form, 310, 240, 80);
  qztf_textfeld(DS, 'K_KURZ', Form, 340, 100, 120);
end;)"));
    auto* label = built<tQZLabel>("lKunde");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->Caption(), q("Kunde:"));
    EXPECT_EQ(label->parentWidget(), &form);

    auto* kurz = built<qz::ui::DbTextEdit>("e_k_kurz");
    ASSERT_TRUE(kurz);
    EXPECT_EQ(kurz->dataBinding()->DataSource(), &ds);
    EXPECT_EQ(kurz->dataBinding()->DataField(), q("K_KURZ"));
    EXPECT_EQ(kurz->text(), q("MUELLER"));
    // The script's 10, 100, 120 becomes x 100, y 10 and width 120. The builder gets no height for
    // a text field, so the control's own height is used for the comparison.
    EXPECT_EQ(kurz->geometry(), QRect(100, 10, 120, kurz->height()));
    // The second one of the same field gets the next free name.
    EXPECT_TRUE(built<qz::ui::DbTextEdit>("e_k_kurz0"));
    // 'Freitext 1' loses its blank and its capital on the way to becoming a name.
    auto* free = built<qz::ui::TextEdit>("freitext1");
    ASSERT_TRUE(free);
    // The lookup above would also accept a class derived from TextEdit, so this line makes sure
    // that the unbound box is not the data-bound kind.
    EXPECT_FALSE(qobject_cast<qz::ui::DbTextEdit*>(free));

    auto* check = built<qz::ui::DbCheckBox>("e_k_nummer");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text(), q("Aktiv"));
    // The bound check box stores 1 and 0, which is why the address number 1 shows as checked.
    EXPECT_EQ(check->valueChecked().toInt(), 1);
    EXPECT_EQ(check->valueUnchecked().toInt(), 0);
    EXPECT_EQ(check->state(), 1); // K_NUMMER is 1
    EXPECT_TRUE(built<qz::ui::CheckBox>("chk"));

    auto* strings = built<TqzcxDBCheckBoxStrings>("e_k_ort");
    ASSERT_TRUE(strings);
    // The blanks around '  Berlin ' are removed. Without that the value would not equal the
    // field's Berlin, and the box would not be checked.
    EXPECT_EQ(strings->qzMyValue(), q("Berlin"));
    EXPECT_EQ(strings->State(), 1);
    auto* dv = built<TqzcxDBCheckBoxStrings>("e_k_name");
    ASSERT_TRUE(dv);
    EXPECT_EQ(dv->qzMyValue(), q("GmbH"));
    // The second value, for the unchecked state, is trimmed in the same way.
    EXPECT_EQ(dv->qzMyDisabledValue(), q("AG"));

    // The name has a 0 at the end because the check box built before it on K_NAME already holds
    // "e_k_name".
    auto* memo = built<qz::ui::DbMemo>("e_k_name0");
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->height(), 50);
    EXPECT_EQ(memo->toPlainText(), q("Müller GmbH"));
    EXPECT_TRUE(built<qz::ui::Memo>("notiz"));

    auto* image = built<qz::ui::DbImage>("e_data");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GraphicClassName(), q("TdxSmartImage"));
    EXPECT_TRUE(image->Stretch());
    EXPECT_TRUE(image->Proportional());
    // The loaded picture keeps its own size; only the pixmap on display is scaled.
    EXPECT_EQ(image->image().size(), QSize(120, 60));
    // Scaled into 100 x 80 in proportion: 100 x 50.
    ASSERT_FALSE(image->pixmap().isNull());
    EXPECT_EQ(image->pixmap().size(), QSize(100, 50));

    // Three controls share the field IODATUM and are numbered in the order of the calls: the date
    // edit is "e_iodatum", the date-and-time edit "e_iodatum0" and the time edit "e_iodatum1".
    auto* date = built<qz::ui::DbDateEdit>("e_iodatum");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->date(), QDate(2026, 12, 16));
    // The date-and-time edit shows, and would write, the whole timestamp.
    auto* dateTime = built<qz::ui::DbDateTimeEdit>("e_iodatum0");
    ASSERT_TRUE(dateTime);
    EXPECT_EQ(dateTime->dateTime(), QDateTime(QDate(2026, 12, 16), QTime(14, 30, 15)));
    ASSERT_TRUE(built<qz::ui::DbDateTimeEdit>("wann"));
    // An unbound edit has no value to start from, and it has to show nothing instead of some
    // default date.
    EXPECT_EQ(built<qz::ui::DbDateTimeEdit>("wann")->text().trimmed(), QString());
    auto* boundTime = built<qz::ui::DbTimeEdit>("e_iodatum1");
    ASSERT_TRUE(boundTime);
    // The bound time edit takes only the time of day from the timestamp, including the 15 seconds.
    EXPECT_EQ(boundTime->time(), QTime(14, 30, 15));
    auto* time = built<qz::ui::DbTimeEdit>("uhr");
    ASSERT_TRUE(time);
    EXPECT_TRUE(time->immediatePost());
    EXPECT_EQ(time->displayFormat(), q("HH:mm"));
    // Everything lies on the form and belongs to it.
    EXPECT_EQ(form.component()->componentCount(), 18); // 16 controls, bar manager, popup
}

TEST_F(QzErpBuilders, BuildersThatNeedADataSourceSayWhyAndMakeNothing) {
    // The count is taken before the calls, because the form already owns the bar manager and the
    // popup.
    const int before = form.component()->componentCount();
    // Each of the three builders gets nil for its data source. The script catches every exception
    // by itself, so one refused call does not keep the next from being tried.
    const Variant r = run(q(R"(
var s: String;
begin
  try qztf_imagefeld(nil, 'DATA', Form, 0, 0, 10, 10); except on E: Exception do s := E.Message + '|'; end;
  try qztf_checkboxstrings(nil, 'K_ORT', 'x', 'y', Form, 0, 0, 10); except on E: Exception do s := s + E.Message + '|'; end;
  try qztf_checkboxstringsdv(nil, 'K_ORT', 'x', 'y', 'z', Form, 0, 0, 10); except on E: Exception do s := s + E.Message; end;
  Result := s;
end;)"));
    EXPECT_EQ(r.toString(), q("imagefeld nur mit Angabe einer Datasource/Datafield Kombination möglich!|"
                              "CheckBoxStrings kann nur mit einer Datenanbindung erzeugt werden!|"
                              "CheckBoxStrings kann nur mit einer Datenanbindung erzeugt werden!"));
    // An equal count shows that the check comes before anything is left on the form.
    EXPECT_EQ(form.component()->componentCount(), before);
}

TEST_F(QzErpBuilders, LookupBoxesTakeTheConnectionOfTheBoundTable) {
    // A memory table is a data set but not an ERP table, so there is no connection to take from
    // it. The source called empty has no data set at all. Both must end in the same EInvalidCast.
    qz::memtable::MemTable mem;
    qz::db::DataSource memSource;
    memSource.setDataSet(&mem);
    qz::db::DataSource empty;
    in.qzStandardConstants_load(
        {{q("DSMem"), Variant(builderObj(&memSource))}, {q("DSEmpty"), Variant(builderObj(&empty))}});
    const int before = form.component()->componentCount();
    // Six calls succeed, three bound and three unbound, and the last two are refused. The first
    // box on K_NUMMER gets "e_k_nummer", so the later lookup box on the same field becomes
    // "e_k_nummer0".
    const Variant r = run(q(R"(
var s: String;
begin
  qztf_kkurzfeld(DS, 'K_NUMMER', 'K_KURZ', 2, Form, 10, 10, 150);
  qztf_kkurzfeld(nil, 'kunde', 'K_KURZ', 0, Form, 40, 10, 150);
  qztf_adssqllookupcombobox(DS, 'K_ORT', Form, 'SELECT K_ORT FROM ADRESSEN', 'K_ORT', True, 70, 10, 150);
  qztf_dblookupcombobox(DS, 'K_NUMMER', DS, 'K_KURZ', 'K_NUMMER', 2, Form, 100, 10, 150);
  qztf_adssqllookupcombobox(nil, 'ort', Form, 'SELECT K_ORT FROM ADRESSEN', 'K_ORT', False, 130, 10, 150);
  qztf_dblookupcombobox(nil, 'nr', DS, 'K_KURZ', 'K_NUMMER', 1, Form, 160, 10, 150);
  try qztf_kkurzfeld(DSMem, 'K_NUMMER', 'K_KURZ', 0, Form, 0, 0, 10); except on E: Exception do s := E.ClassName + '|'; end;
  try qztf_adssqllookupcombobox(DSEmpty, 'K_ORT', Form, '', '', False, 0, 0, 10); except on E: Exception do s := s + E.ClassName; end;
  Result := s;
end;)"));
    EXPECT_EQ(r.toString(), q("EInvalidCast|EInvalidCast"));
    // The two refused calls made nothing.
    EXPECT_EQ(form.component()->componentCount(), before + 6);

    auto* address = built<tqzAdressDbCombobox>("e_k_nummer");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->ADSDataBase(), &conn);
    // The box works with two fields: the number field from the second argument and the short-name
    // field from the third. The text it edits is bound to the short name, as the check of
    // DataField below shows.
    EXPECT_EQ(address->qzNRField, q("K_NUMMER"));
    EXPECT_EQ(address->qzKURZField, q("K_KURZ"));
    EXPECT_EQ(address->qzMinChas, 1);
    // The category is the fourth argument of qztf_kkurzfeld.
    EXPECT_EQ(address->qzKategorie(), 2);
    EXPECT_EQ(address->Databinding()->DataField(), q("K_KURZ"));
    auto* unbound = built<tqzAdressDbCombobox>("kunde");
    ASSERT_TRUE(unbound);
    // Without a data source there is no table to ask, so this box is left without a connection.
    EXPECT_EQ(unbound->ADSDataBase(), nullptr);
    EXPECT_EQ(unbound->Databinding()->DataSource(), nullptr);

    auto* lookup = built<tqzLookupDbCombobox>("e_k_ort");
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->ADSDataBase(), &conn);
    EXPECT_EQ(lookup->qzSQL_Liste, q("SELECT K_ORT FROM ADRESSEN"));
    EXPECT_EQ(lookup->qzSQL_feldname, q("K_ORT"));
    // This is the True in the script call; the unbound box below is built with False.
    EXPECT_TRUE(lookup->qzAllowFalseEntry());
    EXPECT_EQ(lookup->qzMinChas, 1);

    auto* combo = built<qz::ui::DbLookupComboBox>("e_k_nummer0");
    ASSERT_TRUE(combo);
    // The list comes from the fourth group of arguments: the source DS, the shown field K_KURZ and
    // the key field K_NUMMER. Here the list source happens to be the same as the bound one.
    EXPECT_EQ(combo->listSource(), &ds);
    EXPECT_EQ(combo->listFieldNames(), q("K_KURZ"));
    EXPECT_EQ(combo->keyFieldNames(), q("K_NUMMER"));
    EXPECT_FALSE(combo->canEditText()); // list style 2: fixed list

    // Unbound: named after the name argument; the SQL box lists through the main form's
    // connection.
    auto* ort = built<tqzLookupDbCombobox>("ort");
    ASSERT_TRUE(ort);
    EXPECT_EQ(ort->qzDatabinding()->DataSource(), nullptr);
    EXPECT_FALSE(ort->qzAllowFalseEntry());
    auto* nr = built<qz::ui::DbLookupComboBox>("nr");
    ASSERT_TRUE(nr);
    EXPECT_EQ(nr->dataBinding()->DataSource(), nullptr);
    EXPECT_TRUE(nr->canEditText()); // list style 1: edit list
}

TEST_F(QzErpBuilders, BarButtonsAreNamedOnceAndClickTheHost) {
    // The same argument 'Neu 1' gives the small button the name Neu and the large one Neu1, so
    // both find room on the form. The third call asks for 'neu', which differs from Neu only in
    // its case, and gets nil instead of a second button. A missing bar or popup raises an error
    // that names the argument.
    const Variant r = run(q(R"(
var a, b, c, d: TObject; s: String;
begin
  a := qztf_createbarbutton(Form, Bar, 'Neu 1', 'Neu', 0, 1);
  b := qztf_createlargebarbutton(Form, Bar, 'Neu 1', 'Neu groß', 0, 1);
  c := qztf_createbarbutton(Form, Bar, 'neu', 'Noch einmal', 0, 0);
  s := TComponent(a).Name + ',' + TComponent(b).Name + ',' + BoolToStr(c = nil, True) + ',';
  try qztf_createbarbutton(Form, nil, 'Ohne', 'x', 0, 0); except on E: Exception do s := s + E.Message + ','; end;
  d := qztf_createdxpopupmenubutton(7, Form, BarPopup, 'Drucken', 'Drucken', 0, 2, False);
  qztf_createdxpopupmenubutton(8, Form, BarPopup, 'Export', 'Export', 0, -1, True);
  try qztf_createdxpopupmenubutton(9, Form, nil, 'Ohne', 'x', 0, 0, False); except on E: Exception do s := s + E.Message; end;
  tdxbarbutton(a).imageindex := 3;
  s := s + ',' + IntToStr(tdxbarbutton(a).imageindex);
  TdxBarItem(b).Click;
  Result := s;
end;)"));
    EXPECT_EQ(r.toString(), q("Neu,Neu1,True,qztf_createbarbutton: argument 2 (bar) is missing,"
                              "qztf_createdxpopupmenubutton: argument 3 (popup menu) is missing,3"));
    // The refused calls must not leave a half-made item on the form.
    EXPECT_FALSE(form.component()->findComponent(q("ohne")));
    auto* neu = built<qz::ui::BarButton>("Neu");
    auto* neu1 = built<qz::ui::BarLargeButton>("Neu1");
    ASSERT_TRUE(neu && neu1);
    EXPECT_EQ(neu->Hint(), q("Neu"));
    EXPECT_EQ(neu1->LargeImageIndex(), 1);
    // Both are links of the ribbon form's bar, shown in its tool bar; the large one with its
    // text under the icon.
    EXPECT_EQ(main->RibbonBar()->ItemLinks().Count(), 2);
    EXPECT_TRUE(main->Ribbon()->actions().contains(neu->action()));
    auto* large = qobject_cast<QToolButton*>(main->Ribbon()->widgetForAction(neu1->action()));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

    // The popup button made by the popup's bar manager, at index 0, the second begins a group.
    auto* drucken = qobject_cast<qz::ui::BarButton*>(form.component()->findComponent(q("Drucken")));
    ASSERT_TRUE(drucken);
    // The first argument of the popup builder ends up as the item's tag.
    EXPECT_EQ(drucken->tag(), 7);
    EXPECT_EQ(drucken->barManager(), &manager);
    // Both buttons were inserted at index 0, so Export, made second, pushed Drucken down and now
    // comes first.
    ASSERT_EQ(barPopup.ItemLinks().Count(), 2);
    EXPECT_EQ(barPopup.ItemLinks().at(0)->Item()->name(), q("Export"));
    EXPECT_TRUE(barPopup.ItemLinks().at(0)->BeginGroup());

    // The script's Click and a person's click reach the host handler with the item as sender.
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0], neu1);
    neu->action()->trigger();
    drucken->action()->trigger();
    ASSERT_EQ(clicks.size(), 3);
    EXPECT_EQ(clicks[1], neu);
    EXPECT_EQ(clicks[2], drucken);
}

TEST_F(QzErpBuilders, BarItemEventAndHandlerCopy) {
    // The target is local to the test, so it goes before the form that owns it and leaves the
    // form's list by itself.
    tqzcxtriggerbutton target(form.component());
    target.setName(q("Target"));
    in.qzStandardConstants_load({{q("Target"), Variant(builderObj(&target))}});
    // The first click runs the script procedure that was just assigned. The copy then hands that
    // procedure to the trigger button, and the second click runs it again. Since s is declared
    // before Main_, it is global to the script and collects the text of both runs.
    const Variant r = run(q(R"(
var a: TObject;
begin
  a := qztf_createbarbutton(Form, Bar, 'Speichern', 'Speichern', 0, 0);
  TdxBarItem(a).OnClick := Clicked;
  TdxBarItem(a).Click;
  tcxbutton_assign_tdxbaritem_onclick(Target, a);
  Target.Click;
  Result := s;
end;)"),
                          q("var s: String;\nprocedure Clicked(Sender: TObject);\nbegin\n"
                            "  if Sender = Target then s := s + 'clicked:Target;'\n"
                            "  else s := s + 'clicked:' + TComponent(Sender).Name + ';';\nend;\n"));
    // The script's handler replaced the trigger click; the copy runs it with the target as sender.
    EXPECT_EQ(r.toString(), q("clicked:Speichern;clicked:Target;"));
    // The builder had wired the bar button to the main form; assigning OnClick replaces that
    // instead of adding to it.
    EXPECT_TRUE(clicks.isEmpty());
}

TEST_F(QzErpBuilders, PopupMenuLinesBuildItemsUnderTheirParents) {
    // A line has the form path=caption, with a function name after a further '|' if the item calls
    // one. The path gives the parents, so 'Datei|Neu' goes below 'Datei', which has to be added
    // first here. The calls of qztf_popupmenu_item extend the finished menu by the same path rule,
    // and the one with a nil menu passes without an error.
    const Variant r = run(q(R"(
var l: TStringList; pm: TObject; it: TObject; s: String;
begin
  l := TStringList.Create;
  l.Add('Datei=Datei');
  l.Add('Datei|Neu=Neu...|NeuAnlegen');
  l.Add('Über uns=Über uns');
  l.Add('Über uns|Version=Version|');
  pm := qztf_popupmenu(Form, 'pm', l, 5);
  it := qztf_popupmenu_item(pm, 'Datei|Trenner', '-', 6);
  qztf_popupmenu_item(pm, 'Datei|Schließen', 'Schließen', 6);
  qztf_popupmenu_item(nil, 'x', 'x', 0);
  l.Free;
  Result := TComponent(it).Name;
end;)"));
    auto* pm = qobject_cast<qz::ui::PopupMenu*>(form.component()->findComponent(q("pm")));
    ASSERT_TRUE(pm);
    // The menu was made with 5; the later item calls passed 6, and that value replaced it.
    EXPECT_EQ(pm->tag(), 6);
    ASSERT_EQ(pm->Count(), 2);
    auto* datei = qobject_cast<tqzTriggerMenuItem*>(pm->Items(0));
    ASSERT_TRUE(datei);
    // An item's name is the menu's name, an underscore and the path in small letters.
    EXPECT_EQ(datei->name(), q("pm_datei"));
    EXPECT_EQ(datei->Caption(), q("Datei"));
    EXPECT_FALSE(datei->fGlobalFunction);
    // One child comes from the lines and two from the later calls: Neu, the separator and
    // Schließen.
    ASSERT_EQ(datei->Count(), 3);
    auto* neu = qobject_cast<tqzTriggerMenuItem*>(datei->Items(0));
    ASSERT_TRUE(neu);
    EXPECT_EQ(neu->Caption(), q("Neu..."));
    EXPECT_TRUE(neu->fGlobalFunction);
    EXPECT_EQ(neu->fGlobalFunctionname, q("NeuAnlegen"));
    // The separator has no handler; the other items click the host with themselves.
    qz::ui::MenuItem* separator = datei->Items(1);
    EXPECT_TRUE(separator->isSeparator());
    EXPECT_FALSE(separator->OnClick);
    // The function returns the item it has made, which here is the separator.
    EXPECT_EQ(r.toString(), separator->name());
    // "Über uns" is named "pm_ber_uns" by the name rule; its child still finds it.
    qz::ui::MenuItem* ueber = pm->Items(1);
    EXPECT_EQ(ueber->name(), q("pm_ber_uns"));
    ASSERT_EQ(ueber->Count(), 1);
    auto* version = qobject_cast<tqzTriggerMenuItem*>(ueber->Items(0));
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->fGlobalFunction); // an empty function part
    // Triggering the actions is what a person's click would do, and the first one goes to an item
    // that carries a function name: it still clicks the host.
    neu->action()->trigger();
    datei->Items(2)->action()->trigger();
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_EQ(clicks[0], neu);
    EXPECT_EQ(clicks[1], datei->Items(2));

    // Without a ribbon main form, "qztf_popupmenu_item" makes nothing.
    qz::ui::setMainForm(nullptr);
    // The script variable pm was local to the earlier run, so the menu is given to the new script
    // as a constant.
    in.qzStandardConstants_load({{q("PM"), Variant(static_cast<QObject*>(pm))}});
    EXPECT_TRUE(run(q("begin Result := qztf_popupmenu_item(PM, 'y', 'y', 0); end;")).isEmptyOrNull());
    EXPECT_EQ(pm->Count(), 2);
}

TEST_F(QzErpBuilders, ScriptFormsByStyle) {
    // The QPointer turns null when the widget is deleted, which lets the test tell a hidden widget
    // from a deleted one.
    QPointer<QWidget> hostCentral = new QWidget;
    main->setCentralWidget(hostCentral);
    QList<int> closes;
    // The action comes in with the form's default and goes out by reference. Changing it to caFree
    // makes the closed script form delete itself instead of only hiding.
    main->OnScriptFormClose = [&](QObject*, int& action) {
        closes << action;
        action = caFree;
    };
    // The fourth argument before the last two picks the kind of form: 1 stays on top and 8 is a
    // child in the MDI area. Two forms ask for the name 'fOben' to test the numbering. The child
    // gets nil as owner, so it belongs to the application and is looked up there below.
    const Variant r = run(q(R"(
var f1, f8, f2, f3: TObject;
begin
  f1 := qztf_qzform(Form, 'Oben', 'fOben', 1, 0, 0);
  f8 := qztf_qzform(nil, 'Kind', 'fKind', 8, 1, 1);
  f2 := qztf_qzform(Form, 'Zwei', 'fZwei', 2, 1, 0);
  f3 := qztf_qzform(Form, 'Drei', 'fOben', 3, 0, 0);
  TForm(f2).Close;
  Result := 'ok';
end;)"));
    EXPECT_EQ(r.toString(), q("ok"));
    auto* oben = built<tqzBaseform>("foben");
    ASSERT_TRUE(oben);
    EXPECT_EQ(oben->windowTitle(), q("Oben"));
    EXPECT_TRUE(oben->windowFlags() & Qt::WindowStaysOnTopHint);
    // The name is unique: the fourth form gets the next one, a normal form.
    auto* drei = built<tqzBaseform>("foben0");
    ASSERT_TRUE(drei);
    EXPECT_FALSE(drei->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* kind = qobject_cast<tqzBaseform*>(qz::ui::formOf(qz::ui::application()->findComponent(q("fkind"))));
    ASSERT_TRUE(kind);
    ASSERT_TRUE(main->MdiArea());
    ASSERT_EQ(main->MdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(main->MdiArea()->subWindowList().at(0)->widget(), kind);
    // The host's own central widget made room for the MDI area but was not deleted.
    ASSERT_TRUE(hostCentral);
    EXPECT_TRUE(hostCentral->isHidden());
    // Deletion after a close is deferred to the event loop. No loop is running here, so the
    // pending deletions have to be delivered by hand before the form can be found missing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(built<tqzBaseform>("fzwei")); // closed with caFree by the host's handler
    // One close only, and the action offered to the handler was caHide.
    EXPECT_EQ(closes, QList<int>{caHide});
    // Deleting the child takes its sub-window along.
    delete kind;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(main->MdiArea()->subWindowList().isEmpty());

    // Without the main form there is no MDI area: an error, and no form.
    qz::ui::setMainForm(nullptr);
    // The failing form has no owner, so it would show up among the application's components; that
    // is where the count is taken.
    const int before = qz::ui::application()->componentCount();
    EXPECT_THROW(run(q("begin qztf_qzform(nil, 'x', 'fMdi', 8, 0, 0); end;")), std::exception);
    EXPECT_EQ(qz::ui::application()->componentCount(), before);
}

TEST_F(QzErpBuilders, TriggerButtonsAndWiredHandlersEndWithTheMainForm) {
    // This second ribbon form is never registered as the main form. It shows that a button can be
    // tied to a given form and does not depend on the global pointer.
    tqzRibbonForm host;
    QList<QObject*> hostClicks;
    host.OnTriggerClick = [&](QObject* sender) { hostClicks << sender; };
    QCheckBox box;
    in.qzStandardConstants_load(
        {{q("Host"), Variant(builderObj(&host))}, {q("Box"), Variant(builderObj(&box))}});
    // One control of each kind is wired: a trigger button, a bar button, a menu item and a check
    // box. All follow the main form except h, which tqzvrax_triggerbuttonclick ties to Host. The
    // button 'Aus' is built with False to get a disabled one.
    run(q(R"(
var b, h: tcxbutton; l: TStringList;
begin
  b := qztf_createbutton(Form, Form, 'Buchen', 'Buchen 1', 8004, 'buchen', True, 20, 30, 90, 25);
  h := qztf_createbutton(Form, Form, 'Host', 'host', 1, 'h', True, 50, 30, 90, 25);
  qztf_createbutton(Form, Form, 'Aus', 'aus', 0, '', False, 80, 30, 90, 25);
  tqzvrax_triggerbuttonclick(h, Host);
  qztf_createbarbutton(Form, Bar, 'Bar', 'Bar', 0, 0);
  l := TStringList.Create;
  l.Add('Eins=Eins');
  qztf_popupmenu(Form, 'pmx', l, 0);
  l.Free;
  Box.SetOnClickTrigger(True);
end;)"));
    auto* b = built<tqzcxtriggerbutton>("buchen1");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->qzOwner(), form.component());
    EXPECT_EQ(b->qzTriggerModul(), 8004);
    EXPECT_EQ(b->qzTriggerName(), q("buchen"));
    // Top 20 and left 30 in the script become y and x, followed by width and height.
    EXPECT_EQ(b->geometry(), QRect(30, 20, 90, 25));
    auto* h = built<tqzcxtriggerbutton>("host");
    ASSERT_TRUE(h);
    ASSERT_TRUE(built<tqzcxtriggerbutton>("aus"));
    EXPECT_FALSE(built<tqzcxtriggerbutton>("aus")->isEnabled());
    auto* bar = built<qz::ui::BarButton>("Bar");
    // A menu item belongs to its menu and not to the form, so the menu is looked up first and the
    // item inside it.
    auto* item = qobject_cast<qz::ui::MenuItem*>(
        form.component()->findComponent(q("pmx"))->findComponent(q("pmx_eins")));
    ASSERT_TRUE(bar && item);
    // The same five clicks are made twice, with the main form alive and after it is gone, so the
    // two results can be compared directly.
    const auto clickAll = [&] {
        b->click();
        h->Click();
        bar->action()->trigger();
        item->action()->trigger();
        box.click();
    };
    clickAll();
    ASSERT_EQ(clicks.size(), 4);
    // Four of the five clicks reach the main form in the order they were made; the fifth went to
    // the other host.
    EXPECT_EQ(clicks, (QList<QObject*>{b, bar, item, &box}));
    EXPECT_EQ(hostClicks, QList<QObject*>{h});

    // Once the main form is gone, the wired handlers do nothing (the host form's still works).
    qz::ui::setMainForm(nullptr);
    // The global pointer is cleared first, then the form is destroyed. The bar button survives
    // this because the script gave it to Form as owner, so clickAll can still use its pointer.
    main.reset();
    clickAll();
    EXPECT_EQ(clicks.size(), 4);
    // One click from each round, both made by h.
    EXPECT_EQ(hostClicks.size(), 2);
}

// Every constructor that takes an owner takes a form a script made (and a host form, and a plain
// component); what the script form owns goes with it when the script frees it.
TEST_F(QzErpBuilders, ScriptFormsOwnWhatTheConstructorsMakeAndFreeItWithThem) {
    // All objects but the last are created with f as owner, and the order of these lines is the
    // order in which the class names are compared below. The final query goes to the host form
    // Form.
    const Variant r = run(q(R"(
var f: TObject;
begin
  f := qztf_qzform(nil, 'Eigene', 'fEigene', 0, 0, 0);
  tqzform.Create(f);
  tqzBaseform.Create(f);
  tcxbutton.Create(f);
  tqzlabel.Create(f);
  tadsquery.Create(f);
  tqzadsquery.Create(f);
  TqzcxGroupbox.Create(f);
  TComponent.Create(f);
  TDataSource.Create(f);
  tkbmmemtable.Create(f);
  TkbmCSVStreamFormat.Create(f);
  tqzadsquery.Create(Form);
  Result := f;
end;)"));
    QObject* scriptForm = r.toObject();
    Component* owner = qz::rtl::componentOf(scriptForm);
    ASSERT_TRUE(owner);
    // The script passed nil as owner, and such a form is registered under the application.
    EXPECT_EQ(owner, qz::ui::application()->findComponent(q("fEigene")));
    QStringList classes;
    QList<QPointer<QObject>> owned;
    // A form appears in its owner's list through its component, so it has to be mapped back to the
    // form to get the real class name and to watch the right object.
    for (Component* k : owner->components()) {
        QObject* o = qz::ui::formOf(k) ? static_cast<QObject*>(qz::ui::formOf(k)) : k;
        classes << QString::fromLatin1(o->metaObject()->className());
        // The guarded pointers turn null on deletion. Plain pointers would tell nothing after the
        // form is freed.
        owned << o;
    }
    // Several script names stand for one C++ class: tadsquery and tqzadsquery both create a
    // tqzAdsQuery, and tcxbutton creates a tqzcxtriggerbutton.
    EXPECT_EQ(classes.join(u','),
              q("TqzForm,tqzBaseform,tqzcxtriggerbutton,tQZLabel,tqzAdsQuery,tqzAdsQuery,"
                "tqzcxGroupbox,qz::rtl::Component,qz::db::DataSource,qz::memtable::MemTable,"
                "qz::memtable::CsvFormat"));
    // The host form owns its query.
    ASSERT_GT(form.component()->componentCount(), 0);
    // The query was created last, so it is the last component in the host form's list.
    EXPECT_TRUE(qobject_cast<tqzAdsQuery*>(form.component()->components().last()));

    // The script frees its form: everything it owned is gone with it.
    in.qzStandardConstants_load({{q("ScriptForm"), Variant(scriptForm)}});
    run(q("begin TObject(ScriptForm).Free; end;"));
    EXPECT_FALSE(qz::ui::application()->findComponent(q("fEigene")));
    // The class names were stored as text beforehand, because a deleted object can no longer say
    // what it was.
    for (int i = 0; i < owned.size(); ++i)
        EXPECT_TRUE(owned[i].isNull()) << classes[i].toStdString();
}

QIcon builderIcon(QColor vcolor, int vsize) {
    QPixmap pm(vsize, vsize);
    pm.fill(vcolor);
    return QIcon(pm);
}

TEST_F(QzErpBuilders, ScreenshotsOfScriptBuiltFormsBarsMenusAndMdiChildren) {
    // The position in each list is the image index that the script passes, and large buttons draw
    // from the second list with icons of 32 pixels.
    main->BarManager()->setImages({builderIcon(Qt::darkGreen, 16), builderIcon(Qt::darkRed, 16)});
    main->BarManager()->setLargeImages({builderIcon(Qt::blue, 32), builderIcon(Qt::magenta, 32)});
    // Unlike in the tests above, the bar buttons are owned by Main here. The last form is an MDI
    // child, and its two controls are built on f to show that builders accept a form made by the
    // script as well.
    run(q(R"(
var l: TStringList; pm, f: TObject;
begin
  qztf_label('lKurz', 'Kurzname:', Form, 12, 10, 80);
  qztf_textfeld(DS, 'K_KURZ', Form, 10, 100, 150);
  qztf_label('lName', 'Name:', Form, 42, 10, 80);
  qztf_textfeldmemo(DS, 'K_NAME', Form, 40, 100, 250, 50);
  qztf_checkbox(DS, 'K_NUMMER', 'Aktiv', Form, 100, 100, 120);
  qztf_checkboxstrings(DS, 'K_ORT', 'Berlin', 'Berlin', Form, 100, 240, 120);
  qztf_checkboxstringsdv(DS, 'K_NAME', 'GmbH', 'GmbH', 'AG', Form, 130, 240, 120);
  qztf_datumfeld(DS, 'IODATUM', Form, 130, 100, 120);
  qztf_datumzeitfeld(DS, 'IODATUM', Form, 160, 100, 160);
  qztf_zeitfeld(DS, 'IODATUM', Form, 190, 100, 80);
  qztf_kkurzfeld(DS, 'K_NUMMER', 'K_KURZ', 0, Form, 220, 100, 150);
  qztf_adssqllookupcombobox(DS, 'K_ORT', Form, 'SELECT K_ORT FROM ADRESSEN', 'K_ORT', True, 250, 100, 150);
  qztf_dblookupcombobox(DS, 'K_NUMMER', DS, 'K_KURZ', 'K_NUMMER', 2, Form, 280, 100, 150);
  qztf_imagefeld(DSPic, 'DATA', Form, 10, 400, 200, 120);
  qztf_createbutton(Form, Form, 'Buchen', 'buchen', 8004, 'buchen', True, 320, 100, 90, 28);
  qztf_createbarbutton(Main, Bar, 'Neu', 'Neu', 0, 0);
  qztf_createlargebarbutton(Main, Bar, 'Gross', 'Großer Knopf', 1, 0);
  qztf_createlargebarbutton(Main, Bar, 'Gross2', 'Export', 0, 1);
  l := TStringList.Create;
  l.Add('Datei=Datei');
  l.Add('Datei|Neu=Neu...|NeuAnlegen');
  l.Add('Datei|Oeffnen=Öffnen...');
  l.Add('Hilfe=Hilfe');
  pm := qztf_popupmenu(Form, 'pmShot', l, 0);
  l.Free;
  f := qztf_qzform(nil, 'Auftrag 4711', 'fAuftrag', 8, 0, 0);
  qztf_label('lAuftrag', 'Ein Fenster im Hauptfenster', f, 20, 20, 200);
  qztf_textfeld(nil, 'auftrag', f, 50, 20, 150);
end;)"));
    // The MDI area appears only once a child form needs it, so it is asserted before use.
    ASSERT_TRUE(main->MdiArea());
    main->MdiArea()->subWindowList().at(0)->resize(320, 160);
    form.show();
    EXPECT_TRUE(form.grab().save(builderArtefact("qzerp_builders_form.png")));

    main->resize(700, 420);
    main->show();
    // Showing the window only queues its layout work; the events are processed so that the picture
    // has the final arrangement.
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->grab().save(builderArtefact("qzerp_builders_ribbon_mdi.png")));
    ASSERT_TRUE(main->MdiArea());
    EXPECT_EQ(main->MdiArea()->subWindowList().size(), 1);

    auto* pm = qobject_cast<qz::ui::PopupMenu*>(form.component()->findComponent(q("pmShot")));
    ASSERT_TRUE(pm);
    pm->Popup(50, 50);
    // The first item, Datei, has two children and therefore a submenu.
    QMenu* sub = pm->Items(0)->subMenu();
    ASSERT_TRUE(sub);
    // Nobody moves a mouse here, so the parent item is highlighted by hand and the submenu is
    // opened just right of the menu, at its width plus the 50 pixels of the start position.
    pm->menu()->setActiveAction(pm->Items(0)->action());
    sub->popup(QPoint(50 + pm->menu()->width(), 50));
    QCoreApplication::processEvents();
    const QPixmap top = pm->menu()->grab();
    const QPixmap child = sub->grab();
    // The two menus are separate windows, so each is grabbed alone and both are put side by side:
    // the widths add up, and the larger height is taken.
    QPixmap both(top.width() + child.width(), std::max(top.height(), child.height()));
    // A new pixmap has undefined content, and the shorter menu leaves a part of the height
    // uncovered.
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, top);
    painter.drawPixmap(top.width(), 0, child);
    // The painter must let go of the pixmap before it is saved.
    painter.end();
    EXPECT_TRUE(both.save(builderArtefact("qzerp_builders_popup.png")));
    EXPECT_TRUE(pm->menu()->isVisible());
    // The submenu is closed before its parent, so no popup window stays open for the tests that
    // follow.
    sub->hide();
    pm->menu()->hide();
}

} // namespace
