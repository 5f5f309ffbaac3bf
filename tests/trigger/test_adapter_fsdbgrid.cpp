// The data grid as scripts see it: a grid over an ERP address query, its columns by name and
// their properties, the layout loader, selection and bookmarks, the exports and their error
// boxes, the trigger settings and the option constants.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzAdsTable.h"
#include "foundation/qzDBGridUnit.h"
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/script/script_error.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// A column's name as the database reports it: as the schema declares it, on every driver.
QString column(const char* name) {
    return q(name);
}

// Gives a marker text when the file cannot be opened, so an export that wrote no file and one that
// wrote an empty file fail with different output.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Three addresses in an ERP database, a query over them and an interpreter that sees the
// query (Q), its data source (Ds), a progress bar (Bar), the temporary folder (Dir) and the
// layout file (Layout).
struct GridScript : ::testing::Test {
    // Members are destroyed in reverse order: the interpreter goes before the owner, bar, source
    // and query it holds pointers to, and the query goes before its connection and database. New
    // members have to fit into this order.
    qz::test::ErpDatabase db;
    tqzAdsConnection connection;
    tqzAdsQuery query;
    qz::db::DataSource source;
    QProgressBar bar;
    QTemporaryDir dir;
    // Serves as the script's self. A grid made with Create(self) belongs to it and so lives on
    // after the script routine has returned.
    qz::rtl::Component owner;
    std::unique_ptr<TqzInterpreter> in;
    QList<qz::ui::MessageRequest> boxes;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(connection);
        query.setConnection(&connection);
        // The first name holds double quotes and the second a semicolon and an umlaut, which the
        // CSV checks need. The last two rows have no date, to cover the empty value.
        query.setSqlText(q("INSERT INTO ADRESSEN (K_NUMMER, K_NAME, K_ORT, SGESPERRT, IODATUM) VALUES "
                           "(1, 'Meier \"Transporte\"', 'Bonn', 1, '2024-03-01 08:05:09'), "
                           "(2, 'Huber; Söhne', 'Köln', 0, NULL), (3, 'Schulz', 'Ulm', 0, NULL)"));
        query.execSQL();
        // The sort fixes what Q.First and Q.Last reach: Meier and Schulz. K_PLZ is a field of the
        // query that no layout row names, so it must not become a column.
        query.setSqlText(q("SELECT K_NUMMER, K_NAME, K_ORT, K_PLZ, SGESPERRT, IODATUM FROM ADRESSEN ORDER BY K_NUMMER"));
        query.open();
        source.setDataSet(&query);
        // The rows stand in INDEX order 2, 0, 1, 3, yet the grid must show K_NAME, SGESPERRT,
        // IODATUM. " k_name " has to match despite its blanks and case, and NOPE, which the query
        // lacks, gives no column. The font colour comes before the background, so K_NAME gets 255
        // and 16777215.
        writeLayout(path("grid.lay"), {{Variant(2), Variant("SGESPERRT"), Variant("Gesperrt"), Variant(40),
                                        Variant(0LL), Variant(0xFFFFFFLL), Variant("CENTER")},
                                       {Variant(0), Variant(" k_name "), Variant("Name"), Variant(120),
                                        Variant(0x0000FFLL), Variant(0xFFFFFFLL), Variant("RIGHT")},
                                       {Variant(1), Variant("NOPE"), Variant("Nope"), Variant(10), Variant(0LL),
                                        Variant(0LL), Variant("LEFT")},
                                       {Variant(3), Variant("IODATUM"), Variant("Stand"), Variant(100),
                                        Variant(0LL), Variant(0LL), Variant("left")}});
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            boxes << r;
            return int(qz::ui::mrOk);
        });
        in = std::make_unique<TqzInterpreter>(&owner);
        // The objects go in as plain pointers and stay owned by the fixture. They must be known
        // before a script is compiled, since MakeGrid already names Ds and Layout.
        in->qzStandardConstants_load({{q("Q"), Variant(static_cast<QObject*>(&query))},
                                      {q("Ds"), Variant(static_cast<QObject*>(&source))},
                                      {q("Bar"), Variant(static_cast<QObject*>(&bar))},
                                      {q("Dir"), Variant(dir.path())},
                                      {q("Layout"), Variant(path("grid.lay"))}});
    }
    // The handler holds a pointer to this fixture. If it stayed set, a later box would call into a
    // destroyed object.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    QString path(const char* name) const { return dir.filePath(q(name)); }

    // Saves the rows as a memory table, the format LoadFormatFromFile reads. Values go in by
    // position, so each row must follow the order of the field definitions: index, field name,
    // title, width, font colour, background, alignment.
    static void writeLayout(const QString& file, const QList<QList<Variant>>& rows) {
        qz::memtable::MemTable t;
        t.fieldDefs().add(q("INDEX"), FieldType::Integer);
        t.fieldDefs().add(q("FIELDNAME"), FieldType::String, 32);
        t.fieldDefs().add(q("TITLE"), FieldType::String, 32);
        t.fieldDefs().add(q("WIDTH"), FieldType::Integer);
        t.fieldDefs().add(q("FCOLOR"), FieldType::LargeInt);
        t.fieldDefs().add(q("COLOR"), FieldType::LargeInt);
        t.fieldDefs().add(q("ALIGN"), FieldType::String, 10);
        t.open();
        for (const QList<Variant>& r : rows)
            t.appendRecord(r);
        t.saveToFile(file);
    }

    // Compiles the routines and calls Main with the grid the script's MakeGrid built.
    QString run(const char* routines, TqzDBGrid** made = nullptr) {
        // MakeGrid comes before the test's routines and an empty main block after them, so a test
        // passes declarations only, among them a Main that takes the grid.
        in->engine().compile(q(R"(
function MakeGrid: tqzDBgrid;
begin
  Result := tqzDBgrid.Create(self);
  Result.Datasource := Ds;
  Result.LoadFormatFromFile(Layout);
end;
)") + q(routines) + q("\nbegin end."));
        const Variant g = in->engine().call(q("MakeGrid"));
        // The cast gives null when MakeGrid returned anything but a grid, which is why the tests
        // assert on the pointer before they use it.
        auto* grid = qobject_cast<TqzDBGrid*>(g.toObject());
        if (made) *made = grid;
        return in->engine().call(q("Main"), {g}).toString();
    }
};

TEST_F(GridScript, ColumnsByNameTheirPropertiesAndTheLayout) {
    TqzDBGrid* grid = nullptr;
    {
        // The inner block closes the file before the script opens it; until then the text could
        // still sit in the write buffer.
        QFile bad(path("bad.lay"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("INDEX;FIELDNAME\r\n0;K_ORT\r\n");
    }
    // The loaded values go into Result before the script changes the column. The string therefore
    // still shows "Name" and 16777215, while the checks on the grid below see "Firma" and 255.
    const QString out = run(R"(
function Main(g: tqzDBgrid): String;
var c: TColumn;
begin
  // A missing layout file changes nothing (the grid keeps the layout's columns).
  g.LoadFormatFromFile(Dir + '/missing.lay');
  c := g.ColumnByName('  K_name ');
  Result := c.FieldName + '|' + c.Title.Caption + '|' + IntToStr(c.Alignment) + '|' + IntToStr(c.Title.Alignment)
    + '|' + IntToStr(c.Color) + '|' + IntToStr(c.FontColor) + '|' + c.Field.AsString;
  c.Title.Caption := 'Firma';
  c.Width := 200;
  c.Color := 255;
  if g.ColumnByName('K_PLZ') = nil then Result := Result + '|no K_PLZ';
  if g.ColumnByName('NOPE') = nil then Result := Result + '|no NOPE';
  Result := Result + '|' + IntToStr(g.ColumnByName('iodatum').Alignment);
  // A file that cannot be read is the script's error and leaves the columns.
  try
    g.LoadFormatFromFile(Dir + '/bad.lay');
  except
    on E: Exception do Result := Result + '|' + E.Message;
  end;
end;
)",
                            &grid);
    ASSERT_NE(grid, nullptr);
    // "RIGHT" and "CENTER" align column and title; "left" is not an alignment word.
    EXPECT_EQ(out, column("K_NAME") + q("|Name|1|1|16777215|255|Meier \"Transporte\"|no K_PLZ|no NOPE|-1|") + path("bad.lay") +
                       q(": not a table stream of this program (the signature is missing)"));
    ASSERT_EQ(grid->Columns().size(), 3);
    EXPECT_EQ(grid->Columns()[0]->FieldName(), column("K_NAME"));
    EXPECT_EQ(grid->Columns()[1]->FieldName(), column("SGESPERRT"));
    EXPECT_EQ(grid->Columns()[2]->FieldName(), column("IODATUM"));
    EXPECT_EQ(grid->Columns()[0]->Title()->Caption(), q("Firma"));
    EXPECT_EQ(grid->Columns()[0]->Width(), 200);
    EXPECT_EQ(grid->Columns()[0]->Color(), 255);
    // The layout's width of 40 is scaled to the grid's resolution, whereas the 200 assigned by the
    // script is kept as it stands.
    EXPECT_EQ(grid->Columns()[1]->Width(), qzScaleGridWidth(40, grid->logicalDpiX()));
    EXPECT_EQ(grid->gridModel()->columnCount(), 3);
    // The grid belongs to the script's self and goes with it.
    QPointer<TqzDBGrid> alive(grid);
    // With the interpreter gone, owner still has the grid and deletes it in destroyComponents. The
    // QPointer then turns null by itself; the plain pointer must not be used from here on.
    in.reset();
    owner.destroyComponents();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(GridScript, SelectedRowsAndGotoBookmarkPointer) {
    TqzDBGrid* grid = nullptr;
    // dgMultiSelect is a bit number, not a mask: 1 shl 12 = 4096 is added to the options already
    // set. Where Items[2] raises, the assignment to Result does not happen, so the text built so
    // far is kept.
    const QString out = run(R"(
function Main(g: tqzDBgrid): String;
begin
  g.Options := g.Options or (1 shl dgMultiSelect);
  Q.First;
  g.SelectedRows.CurrentRowSelected := True;
  Q.Last;
  g.SelectedRows.CurrentRowSelected := True;
  Q.First;
  Result := IntToStr(g.SelectedRows.Count) + BoolToStr(g.SelectedRows.CurrentRowSelected, True);
  GotoBookmarkPointer(g.Datasource, g.SelectedRows.Items[1]);
  Result := Result + '|' + Q.FieldByName('K_NAME').AsString;
  GotoBookmarkPointer(Ds, g.SelectedRows[0]);
  Result := Result + '|' + Q.FieldByName('K_NAME').AsString;
  try
    GotoBookmarkPointer(Ds, '999');
  except
    on E: Exception do Result := Result + '|' + E.Message;
  end;
  try
    Result := Result + g.SelectedRows.Items[2];
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
  try
    GotoBookmarkPointer(nil, g.SelectedRows[0]);
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
  g.SelectedRows.Clear;
  Result := Result + '|' + IntToStr(g.SelectedRows.Count);
end;
)",
                            &grid);
    // Two rows are selected and the current one is among them; then come the jumps to the last and
    // the first row. '999' matches no record, index 2 lies past the two entries, a nil data source
    // fails the cast, and Clear leaves 0.
    EXPECT_EQ(out, q("2True|Schulz|Meier \"Transporte\"|tqzAdsQuery: Record not found|EListError|EInvalidCast|0"));
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->hasOption(dgMultiSelect));
}

TEST_F(GridScript, ExportsWithProgressAndErrorBoxes) {
    // The first flag adds the title line, the second limits the export to the active row. After
    // Q.Last, active.csv gets the titles and Schulz, plain.csv the titles and three rows, none.csv
    // just Schulz.
    const QString out = run(R"(
function Main(g: tqzDBgrid): String;
var sums: TStringList;
begin
  ExportGrid2CSV(g, Dir + '/all.csv', False, False);
  Q.Last;
  // The plain name takes no progress bar, even when one is passed; a non-object counts as nil.
  ExportGrid2CSVwithProgress(g, Dir + '/active.csv', True, True, Bar);
  ExportGrid2CSV(g, Dir + '/plain.csv', True, False, Bar);
  ExportGrid2CSVwithProgress(g, Dir + '/none.csv', False, True, 'no bar');
  // An export that fails shows its message and the script goes on.
  ExportGrid2CSV(g, Dir + '/no/such/folder/x.csv', False, False);
  Result := 'went on';
  sums := TStringList.Create;
  sums.Add('K_NUMMER');
  ExportGrid2XLS(g, Dir + '/a.xls', True, False);
  ExportGrid2XLSwithProgress(g, Dir + '/b.xls', True, False, Bar);
  ExportGrid2XLSwithSumfields(g, Dir + '/c.xls', True, False, Bar, sums);
  sums.Free;
  try
    ExportGrid2CSV(nil, Dir + '/nil.csv', False, False);
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
end;
)");
    EXPECT_EQ(out, q("went on|EInvalidCast"));
    // Values quoted, inner quotes doubled; boolean 1/0; an empty date-time stays empty.
    EXPECT_EQ(fileBytes(path("all.csv")), QByteArray("\"Meier \"\"Transporte\"\"\";\"1\";\"01.03.2024 08:05:09\"\r\n"
                                                     "\"Huber; S\xF6hne\";\"0\";\"\"\r\n"
                                                     "\"Schulz\";\"0\";\"\"\r\n"));
    EXPECT_EQ(fileBytes(path("active.csv")), QByteArray("\"Name\";\"Gesperrt\";\"Stand\"\r\n\"Schulz\";\"0\";\"\"\r\n"));
    // The cursor stood on the last row when plain.csv was written, so this also shows that an
    // export of all rows does not start at the current record.
    EXPECT_EQ(fileBytes(path("plain.csv")), "\"Name\";\"Gesperrt\";\"Stand\"\r\n" + fileBytes(path("all.csv")));
    EXPECT_EQ(fileBytes(path("none.csv")), QByteArray("\"Schulz\";\"0\";\"\"\r\n"));
    // The title line and one row make 1 + 1 = 2 steps. By the same count plain.csv would need 1 +
    // 3 = 4, so the 2 shows that its extra Bar argument had no effect.
    EXPECT_EQ(bar.maximum(), 2); // header and the active row; the later exports left the bar alone
    EXPECT_EQ(bar.value(), 2);
    EXPECT_FALSE(bar.isVisible());
    // The single box comes from the folder that does not exist. The XLS calls open none and write
    // no file, and the nil grid raises in the script instead.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].type, qz::ui::MsgDlgType::Error);
    EXPECT_EQ(boxes[0].buttons, int(qz::ui::mbOK));
    EXPECT_TRUE(boxes[0].text.contains(q("x.csv"))) << boxes[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(path("a.xls")) || QFile::exists(path("b.xls")) || QFile::exists(path("c.xls")));
    EXPECT_EQ(query.fieldByName(q("K_NUMMER"))->asInteger(), 3); // the record stays where the script put it
}

TEST_F(GridScript, TriggerSettingsAndCellProps) {
    TqzDBGrid* grid = nullptr;
    tqzdbgrid_cellprops props;
    in->qzStandardConstants_load({{q("Props"), Variant(static_cast<QObject*>(&props))}});
    int ownClicks = 0;
    // Compiled apart from Main because the test must set its own OnDblClick on the grid before the
    // script turns the trigger events on. This grid has neither data source nor layout.
    in->engine().compile(q("function MakeGrid: tqzDBgrid; begin Result := tqzDBgrid.Create(self); end;\nbegin end."));
    grid = qobject_cast<TqzDBGrid*>(in->engine().call(q("MakeGrid")).toObject());
    ASSERT_NE(grid, nullptr);
    grid->OnDblClick = [&](TqzDBGrid&) { ++ownClicks; };
    in->engine().compile(q(R"(
var l: TStringList;
function Main(g: tqzDBgrid): String;
begin
  g.qzTriggerModul := -1;
  g.qzEnableOnDblClick := True;
  g.qzTriggerEvents := True;
  l := TStringList.Create;
  l.Add('KD=4711');
  g.qzTriggerParams := l;
  g.qzTriggerParent := self;
  g.qzTriggerCellProps := Props;
  g.qzTrigger := self;
  Props.Background := 255;
  Props.Highlight := True;
  Props.Field := Q.FieldByName('K_ORT');
  Props.Font := l;
  Result := IntToStr(g.qzTriggerModul) + '|' + BoolToStr(g.qzTriggerEvents, True) + BoolToStr(g.qzEnableOnDblClick, True)
    + BoolToStr(g.qzEnableOnGetCellProps, True) + BoolToStr(g.qzEnableOnGetCellParams, True)
    + '|' + g.qzTriggerParams.Values['KD'] + '|' + g.qzTriggerParent.Name
    + '|' + IntToStr(g.qzTriggerCellProps.Background) + BoolToStr(g.qzTriggerCellProps.Highlight, True)
    + '|' + Props.Field.FieldName;
  if g.qzTrigger = nil then Result := Result + '|no trigger';
  if Props.Font = l then Result := Result + '|font';
  try
    g.qzTriggerCellProps := l;
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
  try
    g.Datasource := Q;
  except
    on E: Exception do Result := Result + '|' + E.ClassName;
  end;
end;
procedure SwitchOff(g: tqzDBgrid);
begin
  g.qzTriggerEvents := False;
  g.qzTriggerParams := nil;
end;
begin end.)"));
    owner.setName(q("ImportForm"));
    // The two switches the script leaves alone read False. Assigning self to qzTrigger raises
    // nothing but reads back nil, while a string list as cell props and a query as data source
    // both raise EInvalidCast.
    EXPECT_EQ(in->engine().call(q("Main"), {Variant(static_cast<QObject*>(grid))}).toString(),
              q("-1|TrueTrueFalseFalse|4711|ImportForm|255True|") + column("K_ORT") +
                  q("|no trigger|font|EInvalidCast|EInvalidCast"));
    EXPECT_EQ(grid->qzTriggerModul, -1);
    EXPECT_EQ(grid->qzTriggerParent(), &owner);
    // The refused assignment of the string list has left the earlier object in place.
    EXPECT_EQ(grid->qzTriggerCellProps.data(), &props);
    EXPECT_EQ(props.Field.data(), query.fieldByName(q("K_ORT")));
    // While the switch is on the grid's own (empty) handler stands in for the form's.
    ASSERT_TRUE(grid->OnDblClick);
    grid->OnDblClick(*grid);
    EXPECT_EQ(ownClicks, 0);
    // Switching off brings the test's handler back: the double click before this call left
    // ownClicks at 0, the next one makes it 1.
    in->engine().call(q("SwitchOff"), {Variant(static_cast<QObject*>(grid))});
    grid->OnDblClick(*grid);
    EXPECT_EQ(ownClicks, 1);
    EXPECT_FALSE(grid->qzTrigger_events());
    EXPECT_EQ(grid->qzTriggerParams.data(), nullptr);
}

TEST_F(GridScript, OptionConstants) {
    in->engine().compile(q(R"(
function Main: String;
begin
  Result := IntToStr(dgEditing) + IntToStr(dgAlwaysShowEditor) + IntToStr(dgTitles) + IntToStr(dgIndicator)
    + IntToStr(dgColumnResize) + IntToStr(dgColLines) + IntToStr(dgRowLines) + IntToStr(dgTabs)
    + IntToStr(dgRowSelect) + IntToStr(dgAlwaysShowSelection) + ',' + IntToStr(dgConfirmDelete) + ','
    + IntToStr(dgCancelOnExit) + ',' + IntToStr(dgMultiSelect) + ',' + IntToStr(dgTitleClick) + ','
    + IntToStr(dgTitleHotTrack);
end;
begin end.)"));
    // The values are bit positions within Options, so dgTitleHotTrack stands for 1 shl 14 = 16384.
    // Commas start only where the numbers reach two digits.
    EXPECT_EQ(in->engine().call(q("Main")).toString(), q("0123456789,10,11,12,13,14"));
}

} // namespace
