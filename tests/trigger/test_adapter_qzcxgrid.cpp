// The grid and pivot-grid adapter as scripts see it: grid and view creation, the members of the
// grid, view, column, record, filter list, pivot grid and pivot field; the spreadsheet exports
// read back with the workbook layer and openpyxl; the drag-and-drop bridge through simulated
// events; print previews printed to PDF and read with pdftotext; screenshots.
#include "trigger/zqzERPTriggerSystem.h"

#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/registry/registry.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/grid_printing.h"
#include "platform/ui/grid_view_widget.h"
#include "platform/ui/message_dialog.h"
#include "platform/workbook/excel_file.h"
#include "platform/workbook/workbook_io.h"
#include "tests/support/artefacts.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/temp_env.h"
#include "tests/support/utf8.h"
#include "trigger/qzcxgrid_export.h"
#include "trigger/qzcxgrid_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

using qz::db::FieldType;
using qz::rtl::Variant;
using qz::test::q;
using namespace qz::ui;

namespace {

// An absolute path, so the interpreter does not depend on PATH. The openpyxl check needs that
// package installed for this interpreter.
constexpr const char* kCxDebianPython = "/usr/bin/python3";

// Returns standard output followed by standard error, so when a helper program fails, its error
// text lands in the compared string and shows up in the failure message. The exit code is not part
// of the result.
QString cxRun(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program cannot be started, so "<timeout>" stands
    // for a missing program as well as for one that runs longer than 60 seconds.
    if (!p.waitForFinished(60000)) return q("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// Creates the artefacts folder on demand. mkpath also succeeds when the folder exists, so tests
// can call this in any order.
QString cxArtefact(const QString& name) {
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// Orders in an in-memory table, an interpreter that sees its data source (Ds) and a folder (Dir).
struct CxGridScript : ::testing::Test {
    // The member order matters, because members are destroyed in reverse: the interpreter goes
    // first, then the owner with the grids and views that scripts created, and only then the data
    // source and the table they point to.
    qz::memtable::MemTable table;
    qz::db::DataSource source;
    QTemporaryDir dir;
    // The "self" of the scripts. Components created with it are looked up again from C++ through
    // findComponent, under the name the script side gave them.
    qz::rtl::Component owner;
    std::unique_ptr<TqzInterpreter> in;
    // Texts of the message boxes raised during a test, in order. A test that expects no error
    // checks that the list is empty.
    QStringList boxes;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        owner.setName(q("frmOrders"));
        table.fieldDefs().add(q("NL"), FieldType::Integer);
        table.fieldDefs().add(q("LAND"), FieldType::String, 3);
        table.fieldDefs().add(q("BETRAG"), FieldType::Float);
        table.fieldDefs().add(q("BIG"), FieldType::LargeInt);
        table.fieldDefs().add(q("ZEIT"), FieldType::Time);
        table.fieldDefs().add(q("DATUM"), FieldType::DateTime);
        table.fieldDefs().add(q("OK"), FieldType::Boolean);
        table.fieldDefs().add(q("NAME"), FieldType::String, 20);
        table.open();
        // 02.01.2025 08:05:09. The seconds matter, since the export test compares the full text of
        // date and time.
        const double d = qz::rtl::EncodeDate(2025, 1, 2) + qz::rtl::EncodeTime(8, 5, 9, 0);
        // 9007199254740993, the first positive whole number a double cannot hold. It would come
        // back as ...992 if the export passed it through a double.
        const qint64 big = (qint64(1) << 53) + 1;
        // The expected values of the tests are computed from these rows: NL 1 holds two records
        // with 10.5 + 2.0 = 12.5, NL 2 holds one with 100, and the total is 112.5. The second row
        // has neither time nor date and the third has no time, to cover empty cells.
        const QList<QList<Variant>> rows = {
            {Variant(1), Variant(q("DE")), Variant(10.5), Variant(7LL),
             Variant::fromDate(qz::rtl::EncodeTime(13, 4, 5, 0)), Variant::fromDate(d), Variant(true),
             Variant(q("Meier"))},
            {Variant(1), Variant(q("AT")), Variant(2.0), Variant(static_cast<long long>(big)), Variant(),
             Variant(), Variant(false), Variant(q("Huber"))},
            {Variant(2), Variant(q("DE")), Variant(100.0), Variant(-5LL), Variant(), Variant::fromDate(d),
             Variant(true), Variant(q("Schulz"))},
        };
        for (const auto& r : rows)
            table.appendRecord(r);
        // The tests count on "Meier" being the current record at the start: a column's
        // ValueAsString for BETRAG then reads "10,5".
        table.first();
        source.setDataSet(&table);
        // Answers each message box with OK and records its text, so no modal dialog can block the
        // run. The lambda holds this fixture, so TearDown has to take it out again.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            boxes << r.text;
            return int(qz::ui::mrOk);
        });
        in = std::make_unique<TqzInterpreter>(&owner);
        // The constants are loaded before a script is compiled, so that Ds and Dir are known names
        // in it. The cast to QObject* lets the variant carry the data source as an object.
        in->qzStandardConstants_load(
            {{q("Ds"), Variant(static_cast<QObject*>(&source))}, {q("Dir"), Variant(dir.path())}});
    }
    // The handler is set through a free function and outlives the fixture unless it is replaced.
    // Left in place, it would write into a destroyed boxes list.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    QString path(const char* name) const { return dir.filePath(q(name)); }

    // Compiles the routines and calls Main.
    Variant run(const char* routines, const QList<Variant>& args = {}) {
        // The test scripts hold routines only, so an empty main block is appended to make a
        // complete program. The work happens in the call of Main that follows.
        in->engine().compile(q(routines) + q("\nbegin end."));
        return in->engine().call(q("Main"), args);
    }
};

// The script appends one part to Result per topic, separated by "|", and the whole string is
// compared at the end. Later parts build on earlier ones: the third view exists only because two
// were created before it, and column 0 is BETRAG only after its Index was set to 0.
TEST_F(CxGridScript, GridCreationViewsAndTheirMembers) {
    const QString out = run(R"(
function Main: String;
var g: tqzcxgrid; v, d: tcxgriddbtableview; c: tcxgriddbcolumn; l: TStringList;
begin
  g := tqzcxgrid.Create(self, nil, 'Aufträge Liste', Ds);
  v := g.qzView;
  Result := g.Name + '|' + v.Name + '|' + IntToStr(v.Columns[7].Index) + '|' + v.Columns[7].Properties.ClassName;
  // The defaults of the creation.
  Result := Result + '|' + BoolToStr(g.CellSelect[0], True) + BoolToStr(g.CellMultiSelect[0], True)
    + BoolToStr(g.CopyRecordsToClipboard, True) + BoolToStr(g.FocusCellOnTab[0], True);
  // A second view as a child of level 0, a third as a new top level.
  d := g.qzCreateView('positionen', Ds, 0);
  g.qzCreateView('frei', Ds, 7);
  Result := Result + '|' + d.Name + '|' + g.qzViewEx(2).Name + BoolToStr(g.FocusFirstCellOnNewRecord[1], True);
  g.CopyRecordsToClipboard := True;
  Result := Result + BoolToStr(g.qzViewEx(1).syncmode[0], True);
  g.MultiSelect[1] := True;
  g.KeyFieldNames[1] := 'NL';
  Result := Result + '|' + BoolToStr(d.groupbybox[9], True) + BoolToStr(g.MultiSelect[1], True) + d.KeyFieldNames[0];
  // "CellMaxLineCount" 0 gives one line per cell and auto height.
  g.CellMaxLineCount(0);
  Result := Result + '|' + IntToStr(v.cellmaxlinecount[0]) + BoolToStr(v.cellautoheight[0], True);
  g.CellMaxLineCount(3);
  Result := Result + IntToStr(v.cellmaxlinecount[0]);
  // Columns.
  c := v.ColumnByFieldname(' betrag ');
  if v.ColumnByFieldname('') = nil then Result := Result + '|nil';
  if v.ColumnByFieldname('NOPE') = nil then Result := Result + ',nil';
  c.FooterKind := skSum;
  c.FooterFormat := '0.00';
  c.Index := 0;
  c.Color := 255;
  c.ReadOnly := True;
  Result := Result + '|' + v.Columns[0].ValueAsString + ',' + FloatToStr(c.ValueAsFloat) + ',' + IntToStr(c.FooterKind)
    + ',' + IntToStr(c.Color) + BoolToStr(c.ReadOnly, True);
  l := TStringList.Create;
  l.Add('120'); l.Add('x'); l.Add('80');
  v.SetColumnsWidth(l);
  l.Free;
  v.ColumnByFieldname('LAND').SortOrder := 2;
  v.ColumnByFieldname('NL').GroupIndex := 0;
  g.ExpandView(0);
  g.FocusedRecordIndex[0] := 1;
  Result := Result + '|' + v.FocusedRecord[0].ValueAsString('NAME') + ',' + IntToStr(g.FocusedRecordIndex[0])
    + ',' + IntToStr(g.FocusedRecord[0].ValueAsInteger('NL'));
  g.CollapseView(0);
  if g.FocusedRecord[0] = nil then Result := Result + ',no focus';
  try
    g.qzViewEx(5).Name;
  except
    on E: Exception do Result := Result + '|' + E.Message;
  end;
  try
    v.Columns[8];
  except
    on E: Exception do Result := Result + '|' + E.Message;
  end;
  g.SaveViewLayout(0, 'x');
  g.LoadViewLayout(0, 'x');
end;
)")
                            .toString();
    // Some rules can be read off here. "Aufträge Liste" becomes "auftrgeliste": lower case, with
    // the umlaut and the blank dropped. An index on a grid property picks the view, while the
    // view's own members ignore theirs: g.KeyFieldNames[1] is read back as d.KeyFieldNames[0], and
    // d.groupbybox[9] raises nothing. Field names are found regardless of case and surrounding
    // blanks. Indexes out of range raise an error that gives the index and the count.
    EXPECT_EQ(out, q("auftrgeliste|auftrgeliste_dbview|7|TObject|FalseFalseFalseFalse|positionen|freiTrueTrue"
                     "|TrueTrueNL|1True3|nil,nil|10,5,10,5,1,255True|Huber,1,1,no focus"
                     "|View index out of bounds (5, count 3)|Column index out of bounds (8, count 8)"));
    // Finding the grid under the cleaned name also proves that "self" became its owner.
    auto* grid = qobject_cast<GridControl*>(owner.findComponent(q("auftrgeliste")));
    ASSERT_NE(grid, nullptr);
    GridTableView* v = grid->view(0);
    // Widths go by the current column order, so entry 0 belongs to BETRAG, which the script moved
    // to the front.
    EXPECT_EQ(v->column(0)->width, 120);
    EXPECT_EQ(v->column(1)->width, 64); // "x" skipped
    // The unreadable entry still uses up its position: 80 goes to the third column, not the
    // second.
    EXPECT_EQ(v->column(2)->width, 80);
    // The script does not set this format, so it comes from the creation of the grid.
    EXPECT_EQ(v->filterDateTimeFormat, q("dd.mm.yyyy hh:nn:ss"));
    EXPECT_EQ(grid->allLevels().size(), 3);
    // The third argument of qzCreateView chooses the parent level. 0 names an existing level, so
    // the view is nested below it; 7 names none, so a new top level is made.
    EXPECT_EQ(grid->allLevels()[1]->parentLevel(), grid->allLevels()[0]);
    EXPECT_EQ(grid->allLevels()[2]->parentLevel(), nullptr);
    // The record and the dataset stay where they were (focus moved it once, by sync mode).
    EXPECT_EQ(table.fieldByName(q("NAME"))->asString(), q("Huber"));
}

// Covers what goes through files: a view layout with its filter tree and a pivot layout. Each is
// saved, the live object is then cleared, and the file must bring the settings back. It also
// covers a filter value that does not fit its column and a layout file that does not exist.
TEST_F(CxGridScript, FiltersFormattingLayoutsAndPivotGrids) {
    const QString out = run(R"(
function Main: String;
var g: tqzcxgrid; v: tcxgriddbtableview; f: tqzcxgridviewfiltergroup; p: TqzDBPivotGrid; pf: TqzDBPivotGridField;
begin
  g := tqzcxgrid.Create(self, nil, 'g', Ds);
  v := g.qzView;
  g.CreateAllItems;
  Result := v.ColumnByFieldname('BETRAG').ValueAsString;
  v.FilterBeginUpdate;
  f := v.FilterAddList(fboOr);
  f.AddFilter(foEqual, v.ColumnByFieldname('LAND'), 'at');
  f.AddFilter(foGreater, v.ColumnByFieldname('BETRAG'), '50');
  v.FilterEndUpdate;
  Result := Result + '|' + IntToStr(g.qzView.Columns[0].Index);
  try
    f.AddFilter(foLess, v.ColumnByFieldname('NL'), 'eins');
  except
    on E: Exception do Result := Result + '|' + E.Message;
  end;
  g.SaveToFile(Dir + '/view.ini');
  v.FilterRootClear;
  v.FilterActive(False);
  g.LoadFromFile(Dir + '/missing.ini');
  p := TqzDBPivotGrid.Create(self, nil, 'Pivot', Ds);
  p.CreateAllFields;
  pf := p.GetItemByFieldName('land');
  pf.Area := faRow;
  pf.Area := 7;
  Result := Result + '|' + p.Name + ',' + IntToStr(pf.Area);
  pf := p.GetItemByFieldName('BETRAG');
  pf.Area := faData;
  pf.SummaryType := stMax;
  p.RowGrandTotalText := 'Gesamt';
  p.RowTotalsLocation := rtlTree;
  p.StoreToIniFile(Dir + '/pivot.ini');
  p.DeleteAllFields;
  p.RestoreFromIniFile(Dir + '/pivot.ini');
  Result := Result + ',' + IntToStr(p.GetItemByFieldName('BETRAG').SummaryType) + ',' + p.RowGrandTotalText
    + ',' + IntToStr(p.RowTotalsLocation);
  p.CleanupInstance;
end;
)")
                            .toString();
    // The value "eins" for an integer column raises an error that names column and value. The
    // pivot part shows that Area keeps 1 when 7 is assigned, so values out of range are ignored,
    // and that summary type 3, the total text and the location survive DeleteAllFields followed by
    // the restore.
    EXPECT_EQ(
        out,
        q("10,5|0|Filter on column NL: 'eins' is not a valid value of the column's type|pivot,1,3,Gesamt,2"));
    auto* grid = qobject_cast<GridControl*>(owner.findComponent(q("g")));
    ASSERT_NE(grid, nullptr);
    GridTableView* v = grid->view(0);
    // Column formatting: dates "dd.mm.yyyy", floats "0.00" with currency editors.
    EXPECT_EQ(v->columnByFieldName(q("DATUM"))->displayFormat, q("dd.mm.yyyy"));
    EXPECT_EQ(v->columnByFieldName(q("BETRAG"))->displayFormat, q("0.00"));
    EXPECT_TRUE(v->columnByFieldName(q("BETRAG"))->currencyEdit);
    // "0.00" gives "10,50" because the decimal separator in these tests is the comma.
    EXPECT_EQ(v->displayText(0, v->fieldIndex(q("BETRAG"))), q("10,50"));
    // The layout file brings the filter tree back (the view was cleared and switched off).
    EXPECT_EQ(v->rowCount(), 3);
    // Loads the file straight into the view, without the script members, so what follows comes
    // from the file alone.
    qz::trigger::qzcxLoadLayout(path("view.ini"), *v);
    // ASSERT rather than EXPECT, because the next line indexes into the list.
    ASSERT_EQ(v->filterRoot()->lists().size(), 1u);
    EXPECT_EQ(v->filterRoot()->lists()[0]->boolOperator(), FilterBoolOperator::Or);
    // Either condition is enough: Huber passes by LAND, as 'at' matches "AT" regardless of case,
    // and Schulz by 100 > 50. Meier, with DE and 10.5, fails both.
    EXPECT_EQ(v->rowCount(), 2); // Huber (AT), Schulz (100)
    auto* pivot = qobject_cast<PivotGrid*>(owner.findComponent(q("pivot")));
    ASSERT_NE(pivot, nullptr);
    const PivotGrid::Table t = pivot->table();
    QStringList lines;
    for (const QStringList& r : t.cells)
        lines << r.join(QLatin1Char(','));
    // The summary is the maximum: DE has 10.5 and 100 and shows 100, and the grand total is 100
    // where a sum would give 112,5. So the restored summary type is really used in the
    // calculation, not just read back.
    EXPECT_EQ(lines.join(QLatin1Char('|')), q("LAND,BETRAG|AT,2|DE,100|Gesamt,100"));
}

// The remaining members: each part of the result is one member's effect, read back.
TEST_F(CxGridScript, TheOtherMembersReadBackWhatTheySet) {
    // Values are often set through the grid and read through the view, or the other way round.
    // This shows that both reach the same setting: DetailKeyFieldNames is set on g and read on v,
    // MasterKeyFieldNames the reverse, and v.gridmode switches g.Gridmode off again.
    const QString out = run(R"(
function Main: String;
var g: tqzcxgrid; v: tcxgriddbtableview; c: tcxgriddbcolumn; p: TqzDBPivotGrid; f: TqzDBPivotGridField;
  s: String;
begin
  g := tqzcxgrid.Create(self, nil, 'm', Ds);
  v := g.qzView;
  g.ViewFooter := True; g.Gridmode := True; g.Groupbybox := False;
  s := BoolToStr(g.ViewFooter, True) + BoolToStr(g.Gridmode, True) + BoolToStr(g.Groupbybox, True);
  if g.Datasource = Ds then s := s + ',ds';
  g.HideSelection[0] := True; g.InvertSelect[0] := False; g.UnselectFocusedRecordOnExit[0] := False;
  g.HideFocusRectOnExit[0] := False; g.FocusCellOnCycle[0] := True;
  s := s + '|' + BoolToStr(g.HideSelection[0], True) + BoolToStr(g.InvertSelect[0], True)
    + BoolToStr(g.UnselectFocusedRecordOnExit[0], True) + BoolToStr(g.HideFocusRectOnExit[0], True)
    + BoolToStr(g.FocusCellOnCycle[0], True);
  g.DetailKeyFieldNames[0] := 'A';
  v.NavigatorVisible[0] := True; v.NavigatorInfoPanelVisible[0] := True;
  v.DataDeleting[0] := False; v.DataEditing[0] := False; v.DataInserting[0] := False;
  v.detailinsqlmode[0] := True; v.smartrefresh[0] := True; v.gridmode[0] := False;
  v.MasterKeyFieldNames[0] := 'C';
  s := s + '|' + v.DetailKeyFieldNames[0] + g.MasterKeyFieldNames[0] + BoolToStr(v.NavigatorVisible[0], True)
    + BoolToStr(v.NavigatorInfoPanelVisible[0], True) + BoolToStr(v.DataDeleting[0], True)
    + BoolToStr(v.DataEditing[0], True) + BoolToStr(v.DataInserting[0], True) + BoolToStr(v.detailinsqlmode[0], True)
    + BoolToStr(v.smartrefresh[0], True) + BoolToStr(g.Gridmode, True);
  g.FocusedRecordIndex[0] := 2;
  s := s + '|' + IntToStr(g.SelectedRecordCount[0]) + IntToStr(v.SelectedRecordCount);
  c := v.ColumnByFieldname('NAME');
  c.TextColor := 65280; c.SortIndex := 0;
  s := s + '|' + IntToStr(c.TextColor) + ',' + IntToStr(c.SortOrder) + ',' + IntToStr(c.SortIndex) + ','
    + c.ValueAsString + ',' + IntToStr(v.ColumnByFieldname('NL').ValueAsInteger) + ','
    + FormatDateTime('dd.mm.yyyy', v.ColumnByFieldname('DATUM').ValueAsDate) + ',' + c.Value + ','
    + v.FocusedRecord[0].Value('NAME');
  v.BeginUpdate; v.ClearItems; v.EndUpdate;
  s := s + '|' + IntToStr(v.ColumnByFieldname('NAME') = nil);
  v.CreateAllItems;
  v.FilterAddList(fboAnd).AddFilter(foLike, v.ColumnByFieldname('NAME'), 'h%');
  v.FilterActive(True);
  s := s + ',' + IntToStr(g.FocusedRecordIndex[0]);
  g.FocusedRecordIndex[0] := 1;
  s := s + ',' + v.FocusedRecord[0].ValueAsString('name');
  try
    v.FocusedRecord[0].Value('NOPE');
  except
    on E: Exception do s := s + ',' + E.Message;
  end;
  p := TqzDBPivotGrid.Create(self, nil, 'p', nil);
  p.DataSource := Ds;
  p.BeginUpdate; p.CreateAllFields; p.EndUpdate;
  f := p.GetItemByFieldName('NAME');
  f.Area := faRow; f.AreaIndex := 1; f.Caption := 'Name'; f.SortOrder := 2; f.Visible := False;
  f.ApplyBestFit; f.CollapseAll; f.ExpandAll;
  p.GrandTotalsForSingleValues := False; p.TotalsForSingleValues := False; p.TotalsLocation := tlCustom;
  p.ColumnTotals := False; p.ColumnTotalsLocation := ctlNear; p.ColumnFields := False; p.ColumnGrandTotals := False;
  p.ColumnGrandTotalText := 'Summe'; p.ColumnGrandTotalWidth := 99; p.RowTotals := False; p.RowFields := False;
  p.RowGrandTotals := False; p.RowGrandTotalWidth := 77;
  s := s + '|' + IntToStr(f.Area) + IntToStr(f.AreaIndex) + f.Caption + IntToStr(f.SortOrder) + BoolToStr(f.Visible, True)
    + BoolToStr(p.GrandTotalsForSingleValues, True) + BoolToStr(p.TotalsForSingleValues, True) + IntToStr(p.TotalsLocation)
    + BoolToStr(p.ColumnTotals, True) + IntToStr(p.ColumnTotalsLocation) + BoolToStr(p.ColumnFields, True)
    + BoolToStr(p.ColumnGrandTotals, True) + p.ColumnGrandTotalText + IntToStr(p.ColumnGrandTotalWidth)
    + BoolToStr(p.RowTotals, True) + BoolToStr(p.RowFields, True) + BoolToStr(p.RowGrandTotals, True)
    + IntToStr(p.RowGrandTotalWidth);
  if p.DataSource = Ds then s := s + ',ds';
  s := s + '|' + IntToStr(skAverage) + IntToStr(stAverage) + IntToStr(rtlTree) + IntToStr(foInFuture)
    + IntToStr(fboNotOr) + IntToStr(svtDate) + IntToStr(ctlNear) + IntToStr(tlCustom) + IntToStr(faData);
  Result := s;
end;
)")
                            .toString();
    // "00" says that moving the focus selects no record. Setting SortIndex to 0 on an unsorted
    // column also gives it SortOrder 1. The first "-1" is the Boolean True passed to IntToStr once
    // ClearItems has removed the column; the second is a focused record index that means no focus.
    // In the last part skAverage is 5 but stAverage is 4, so the constants of footers and pivot
    // summaries must not be mixed.
    EXPECT_EQ(out, q("TrueTrueFalse,ds|TrueFalseFalseFalseTrue|ACTrueTrueFalseFalseFalseTrueTrueFalse|00"
                     "|65280,1,0,Schulz,2,02.01.2025,Schulz,Schulz|-1,-1,Huber,Field 'NOPE' not found"
                     "|11Name2FalseFalseFalse2False1FalseFalseSumme99FalseFalseFalse77,ds|5423332123"));
}

// A view grouped by a hidden column, with group summaries and a footer, for the exports.
struct CxExport : CxGridScript {
    // Created with the fixture's owner and not deleted here; the tests only borrow the pointer.
    GridTableView* view = nullptr;
    void SetUp() override {
        // Comes first because createAllItems below builds the columns from the opened table behind
        // the data source.
        CxGridScript::SetUp();
        view = new GridTableView(&owner);
        // Long on purpose: with its prefix it exceeds the 31 characters Excel allows for a sheet
        // name, so the export has to cut it.
        view->setName(q("auftraege_mit_einem_sehr_langen_namen"));
        view->setDataSource(&source);
        view->createAllItems();
        // Hidden but still used for grouping. The visible columns are therefore LAND to NAME in
        // sheet columns 1 to 7, with BETRAG in 2, and column 8 is free for the group text.
        view->columnByFieldName(q("NL"))->visible = false;
        view->columnByFieldName(q("NL"))->setGroupIndex(0);
        view->columnByFieldName(q("BETRAG"))->footerKind = SummaryKind::Sum;
        // The count feeds the group text, as in "1: 2" for two records with NL 1. The sum of
        // BETRAG is written into the amount column of the group row.
        view->groupSummaries = {{q("NL"), SummaryKind::Count, QString(), 0},
                                {q("BETRAG"), SummaryKind::Sum, QString(), 0}};
        // Expanded, the view has five rows: two group rows and three records. Tests that collapse
        // a group start from this.
        view->expandAll();
    }
    // Opens the file with a new workbook object, so the checks see what was saved and nothing left
    // in memory from the export.
    std::unique_ptr<qz::workbook::ExcelFile> readBack(const QString& file) {
        auto x = std::make_unique<qz::workbook::ExcelFile>();
        x->open(file);
        return x;
    }
    // Rows and columns count from 1, so (4, 8) is cell H4. An empty cell gives an empty string,
    // and numbers come back with a decimal comma, as in "12,5".
    QString cellText(const qz::workbook::ExcelFile& x, int row, int col) {
        const Variant v = x.cellValue(row, col);
        return v.isEmptyOrNull() ? QString() : v.toString();
    }
};

// Exports a grouped view through a script and checks the file twice: with the workbook layer that
// wrote it, and with openpyxl as an independent reader. It also checks that the export leaves the
// focus, the current record and an unfinished edit alone.
TEST_F(CxExport, RowsGroupsFooterAndSumFieldsReadBack) {
    // The first group collapsed: its group row only, with its own summaries.
    view->setExpanded(0, false);
    view->setFocusedRowIndex(1);
    // Puts the dataset into edit state with a value that is not posted. An export that walked the
    // dataset's cursor would post or lose it.
    table.edit();
    table.fieldByName(q("NAME"))->setAsString(q("pending"));
    const QString file = path("export.xls");
    // Each entry of the list fills one column of the last row, counted from column 1. An entry
    // starting with "#" becomes a formula, with the blanks around it trimmed, and a blank entry
    // writes nothing but keeps its place.
    const Variant r = run(R"(
function Main(v: tcxgriddbtableview): String;
var l: TStringList;
begin
  l := TStringList.Create;
  l.Add('Summe');
  l.Add('  ');
  l.Add('# SUM(C4:C9) ');
  ExportcxGrid2XLSwithTitleText(v, Dir + '/export.xls', True, False, l, 'Aufträge 2025');
  l.Free;
end;
)",
                          {Variant(static_cast<QObject*>(view))});
    (void)r;
    // An export error appears as a message box and does not stop the script, so a normal return
    // alone would not prove that the file was written.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(q("; ")).toStdString();
    // Neither the focus, the record nor the pending edit moved.
    EXPECT_EQ(view->focusedRowIndex(), 1);
    EXPECT_EQ(table.state(), qz::db::Dataset::State::Edit);
    EXPECT_EQ(table.fieldByName(q("NAME"))->asString(), q("pending"));
    table.cancel();

    const auto xp = readBack(file);
    qz::workbook::ExcelFile& x = *xp;
    EXPECT_EQ(x.activeSheetByName(), q("qzERP - auftraege_mit_einem_seh")); // cut to 31
    // The title takes row 1 and row 2 stays empty, which is why the captions start in row 3.
    EXPECT_EQ(cellText(x, 1, 1), q("Aufträge 2025"));
    // Captions of the visible columns from row 3; NL is hidden.
    EXPECT_EQ(cellText(x, 3, 1), q("LAND"));
    EXPECT_EQ(cellText(x, 3, 7), q("NAME"));
    EXPECT_EQ(x.format(x.cellFormat(3, 1)).fillForeground, 0x000000u);
    EXPECT_EQ(x.format(x.cellFormat(3, 1)).fontColor, 0xFFFFFFu);
    // Group 1 (collapsed) then group 2: the group text after the last visible column (8),
    // "1: 2" from its count, the sum of its amounts in the amount column, grey.
    EXPECT_EQ(cellText(x, 4, 8), q("1: 2"));
    // 10.5 + 2.0 of the two records hidden in the collapsed group. Collapsing removes their rows
    // from the sheet but not their amounts from the sum.
    EXPECT_EQ(cellText(x, 4, 2), q("12,5"));
    EXPECT_EQ(x.format(x.cellFormat(4, 8)).fillForeground, 0x808080u);
    EXPECT_EQ(cellText(x, 5, 8), q("2: 1"));
    EXPECT_EQ(cellText(x, 5, 2), q("100"));
    // The data row of group 2 and a blank row before the footer.
    EXPECT_EQ(cellText(x, 6, 7), q("Schulz"));
    EXPECT_EQ(cellText(x, 6, 3), q("-5"));
    // Booleans are written as numbers: 1 for true here, 0 for false in the next test.
    EXPECT_EQ(cellText(x, 6, 6), q("1"));
    EXPECT_EQ(cellText(x, 6, 4), QString()); // an empty time stays empty
    EXPECT_EQ(cellText(x, 6, 5), q("02.01.2025 08:05:09"));
    // The blank row has no entry at all in the sheet, not just empty cells.
    EXPECT_EQ(x.sheet().rows().count(7), 0u);
    // 10.5 + 2.0 + 100: the footer counts the collapsed group as well.
    EXPECT_EQ(cellText(x, 8, 2), q("112,5"));
    EXPECT_EQ(x.format(x.cellFormat(8, 2)).fillForeground, 0x000000u);
    // The sum-field row: a text, a blank entry keeping its column, a formula.
    EXPECT_EQ(cellText(x, 9, 1), q("Summe"));
    // The blank entry creates no cell, yet the formula after it still lands in column 3.
    EXPECT_EQ(x.cell(9, 2), nullptr);
    ASSERT_NE(x.cell(9, 3), nullptr);
    // Stored without the "#" and without a leading "=". openpyxl shows the "=" when it reads the
    // same cell below.
    EXPECT_EQ(x.cell(9, 3)->formula, q("SUM(C4:C9)"));

    // The ".xls" file is xlsx content; openpyxl goes by the name, so it reads a copy named ".xlsx".
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(2), QByteArray("PK")); // a zip archive: xlsx
    }
    ASSERT_TRUE(QFile::copy(file, path("export_copy.xlsx")));
    // Prints rows 1 to 9 with "|" between the cells and nothing for an empty one. openpyxl returns
    // a formula as its text unless asked for computed values, so the sum field can be compared as
    // written.
    const QString py = q("import openpyxl,sys\n"
                         "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                         "print(ws.title)\n"
                         "for r in ws.iter_rows(min_row=1,max_row=9):\n"
                         "  print('|'.join('' if c.value is None else str(c.value) for c in r))\n"
                         "print(ws['H4'].fill.fgColor.rgb, ws['A3'].font.name)\n");
    // With "-c" the argument after the program text is sys.argv[1], here the file name.
    const QString text = cxRun(q(kCxDebianPython), {q("-c"), py, path("export_copy.xlsx")});
    // Each row has eight cells, hence seven bars, since the group text reaches column H. Numbers
    // have a decimal point here because Python formats them. The date reads the same as in the
    // workbook check, so it is stored as text, not as an Excel date. The fill colour carries a
    // leading FF for alpha.
    EXPECT_EQ(text, q("qzERP - auftraege_mit_einem_seh\n"
                      "Aufträge 2025|||||||\n"
                      "|||||||\n"
                      "LAND|BETRAG|BIG|ZEIT|DATUM|OK|NAME|\n"
                      "|12.5||||||1: 2\n"
                      "|100||||||2: 1\n"
                      "DE|100|-5||02.01.2025 08:05:09|1|Schulz|\n"
                      "|||||||\n"
                      "|112.5||||||\n"
                      "Summe||=SUM(C4:C9)|||||\n"
                      "FF808080 Arial\n"));
}

// Covers the plain case without groups, title, captions or footer, then the export of a single
// row, then a save that fails halfway. The first file stays on disk as the old version that the
// failed save must not touch.
TEST_F(CxExport, ValuesByTypeLargeIntegersTimesAndFailedSaves) {
    // -1 takes the column out of the grouping. NL stays hidden, so the sheet columns keep their
    // numbers.
    view->columnByFieldName(q("NL"))->setGroupIndex(-1);
    view->columnByFieldName(q("BETRAG"))->footerKind = SummaryKind::None;
    const QString file = path("plain.xlsx");
    // No captions, no title, no sum fields, and all rows rather than only the focused one.
    qz::trigger::qzcxgridExport(*view, file, false, QString(), nullptr, false);
    const auto xp = readBack(file);
    qz::workbook::ExcelFile& x = *xp;
    // No title, no header: data from row 1, no blank rows without groups.
    EXPECT_EQ(cellText(x, 1, 7), q("Meier"));
    // Large integers that fit a double exactly stay numbers, so that formulas can use them; 7 is
    // such a value. Only larger ones turn into text.
    EXPECT_EQ(x.cellValue(1, 3).kind(), Variant::Kind::Double);
    EXPECT_EQ(cellText(x, 1, 4), q("13:04:05"));
    EXPECT_EQ(cellText(x, 2, 3), q("9007199254740993")); // above 2^53: text, every digit kept
    EXPECT_EQ(x.cellValue(2, 3).kind(), Variant::Kind::String);
    EXPECT_EQ(cellText(x, 2, 5), QString()); // an empty date
    EXPECT_EQ(cellText(x, 2, 6), q("0"));
    // One row per record and nothing after them, since the footer was switched off above.
    EXPECT_EQ(x.sheet().rowCount(), 3);
    // Only the focused row (here the dataset's record) with a sum-field row right below.
    const QStringList sums = {q("#A1*2")};
    // Moves the dataset to Schulz, which is then the row the export of a single row takes.
    table.last();
    qz::trigger::qzcxgridExport(*view, path("one.xlsx"), true, QString(), &sums, true);
    const auto onep = readBack(path("one.xlsx"));
    qz::workbook::ExcelFile& one = *onep;
    EXPECT_EQ(cellText(one, 2, 7), q("Schulz"));
    // The captions take row 1 and the record row 2, so the sum field is in row 3.
    EXPECT_EQ(one.cell(3, 1)->formula, q("A1*2"));
    // A save that fails leaves the old file and shows the error; the script goes on.
    qz::workbook::setSaveFaultHook([](qz::workbook::SaveStage stage, const QString&) {
        if (stage == qz::workbook::SaveStage::BeforeRename)
            throw qz::workbook::EWorkbookError(q("disk full"));
    });
    const QString out = run(R"(
function Main(v: tcxgriddbtableview): String;
begin
  ExportcxGrid2XLS(v, Dir + '/plain.xlsx', True, False);
  Result := 'goes on';
end;
)",
                            {Variant(static_cast<QObject*>(view))})
                            .toString();
    // The hook is not tied to this test, so it has to be removed or later saves would fail too.
    qz::workbook::setSaveFaultHook({});
    EXPECT_EQ(out, q("goes on"));
    // Exactly one box with the message of the save error, while the script ran on to its last
    // line.
    EXPECT_EQ(boxes, QStringList{q("disk full")});
    // The failed export asked for captions, which would put "NAME" in this cell. "Meier" shows
    // that the earlier file without captions is still in place.
    EXPECT_EQ(cellText(*readBack(file), 1, 7), q("Meier"));
    // Just plain.xlsx and one.xlsx: the failed save leaves no temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// Runs the same preview twice. A hook stands in for the preview window: it prints the pages to
// PDF, reads the text back and, the first time only, changes the settings as a user would. The
// second run must then start from those changes.
TEST_F(CxExport, PreviewsPrintToPdfAndKeepTheirSettings) {
    qz::test::TempRegistry registry;
    GridControl grid(&owner);
    grid.setName(q("grid"));
    grid.addLevel(nullptr, QString())->setView(view);
    QStringList pdfTexts;
    int previews = 0;
    // The lambda refers to local variables, so the previous hook is kept and put back before they
    // go out of scope.
    const auto old = setPrintPreviewHook([&](PrintPreviewRequest& r) {
        ++previews;
        const QString pdf = path("preview.pdf");
        QPrinter out(QPrinter::HighResolution);
        out.setOutputFormat(QPrinter::PdfFormat);
        out.setOutputFileName(pdf);
        // Takes over the page layout of the preview's own printer, so that a stored orientation
        // also shapes the PDF.
        out.setPageLayout(r.printer.pageLayout());
        r.paint(out);
        // "-layout" keeps the columns of the page and "-" sends the text to standard output, where
        // cxRun collects it.
        pdfTexts << cxRun(q("pdftotext"), {q("-layout"), pdf, q("-")});
        // Recorded before the change below, so the first text ends in "[portrait]" although that
        // same preview then switches to landscape.
        pdfTexts.last() += r.printer.pageLayout().orientation() == QPageLayout::Landscape ? q("[landscape]")
                                                                                          : q("[portrait]");
        if (previews == 1) {
            // What a person changes in the preview: a title and landscape pages.
            r.link.settings.title = q("Auftragsliste");
            r.printer.setPageOrientation(QPageLayout::Landscape);
        }
    });
    qz::trigger::qzcxgridPrintPreview(grid);
    qz::trigger::qzcxgridPrintPreview(grid);
    setPrintPreviewHook(old);
    ASSERT_EQ(pdfTexts.size(), 2);
    EXPECT_TRUE(pdfTexts[0].contains(q("LAND"))) << pdfTexts[0].toStdString();
    EXPECT_TRUE(pdfTexts[0].contains(q("Schulz")));
    EXPECT_TRUE(pdfTexts[0].contains(q("112,5")));
    // The group row prints caption and value of NL even though its column is hidden.
    EXPECT_TRUE(pdfTexts[0].contains(q("NL: 1")));
    EXPECT_FALSE(pdfTexts[0].contains(q("Auftragsliste")));
    EXPECT_TRUE(pdfTexts[0].endsWith(q("[portrait]")));
    // The second preview starts from the stored settings.
    EXPECT_TRUE(pdfTexts[1].contains(q("Auftragsliste")));
    EXPECT_TRUE(pdfTexts[1].endsWith(q("[landscape]")));
    qz::registry::Registry reg;
    EXPECT_TRUE(reg.openKeyReadOnly(
        q("\\Software\\Norquell\\Norquell ERP\\triggersystem\\qzcxgridprintpreview\\") + view->name()));
    // Stored under the name of the view, not of the grid, so each view keeps its own preview
    // settings.
    EXPECT_EQ(reg.readString(q("Title")), q("Auftragsliste"));
    // The printer settings are kept in a file of their own for each view name. It lies apart from
    // the test's registry data, so the test deletes it itself.
    const QString printerFile = qz::trigger::qzcxgridPrinterFile(view->name());
    EXPECT_TRUE(QFile::exists(printerFile));
    QFile::remove(printerFile);

    // The pivot preview: totals on paper; its preview errors are swallowed.
    PivotGrid pivot(&owner);
    pivot.setName(q("pivot"));
    pivot.setDataSource(&source);
    pivot.createAllFields();
    pivot.fieldByFieldName(q("LAND"))->setArea(int(PivotArea::Row));
    pivot.fieldByFieldName(q("BETRAG"))->setArea(int(PivotArea::Data));
    pivot.rowGrandTotalText = q("Gesamt");
    QString pivotText;
    // The returned hook is ignored here because the one to restore is still held in "old".
    setPrintPreviewHook([&](PrintPreviewRequest& r) {
        QPrinter out(QPrinter::HighResolution);
        out.setOutputFormat(QPrinter::PdfFormat);
        out.setOutputFileName(path("pivot.pdf"));
        r.paint(out);
        // The text is read before the exception is thrown, so the printed content can be checked
        // although the preview ends in an error.
        pivotText = cxRun(q("pdftotext"), {q("-layout"), path("pivot.pdf"), q("-")});
        throw qz::rtl::Exception(q("preview failed"));
    });
    EXPECT_NO_THROW(qz::trigger::qzcxpivotPrintPreview(pivot));
    setPrintPreviewHook(old);
    EXPECT_TRUE(pivotText.contains(q("Gesamt"))) << pivotText.toStdString();
    // 10.5 + 2.0 + 100, as a data field sums unless another summary type is set.
    EXPECT_TRUE(pivotText.contains(q("112,5")));
    QFile::remove(qz::trigger::qzcxpivotPrinterFile(q("pivot")));
}

// Produces pictures for people to look at. They are not compared with reference images; the checks
// cover that each one is saved, plus the clipboard copy and the number of detail rows.
TEST_F(CxExport, Screenshots) {
    // A grouped view with footer and group-by box.
    GridControl grid(&owner);
    grid.setName(q("shots"));
    GridLevel* top = grid.addLevel(nullptr, QString());
    // Undoes the fixture's hiding, so the picture shows NL as a column as well as a group.
    view->columnByFieldName(q("NL"))->visible = true;
    view->footer = true;
    view->navigatorVisible = true;
    view->navigatorInfoPanelVisible = true;
    top->setView(view);
    {
        // The block ends the widget's life before the grid it displays is used up, as the widget
        // only holds a pointer to it. The later blocks do the same.
        GridControlWidget w(&grid);
        w.resize(900, 360);
        w.show();
        EXPECT_TRUE(w.grab().save(cxArtefact(q("qzcxgrid_grouped.png"))));
        // Clipboard copy of the focused row.
        view->setFocusedRowIndex(1);
        view->copyRecordsToClipboard = true;
        EXPECT_TRUE(w.copyToClipboard());
    }
    // Master/detail: orders with their positions below.
    qz::memtable::MemTable pos;
    pos.fieldDefs().add(q("NL"), FieldType::Integer);
    pos.fieldDefs().add(q("POSITION"), FieldType::String, 20);
    pos.open();
    // Two positions for NL 1 and one for NL 2, so a detail view that ignored the key fields would
    // show three under each order.
    pos.appendRecord({Variant(1), Variant(q("Palette Schrauben"))});
    pos.appendRecord({Variant(1), Variant(q("Kiste Muttern"))});
    pos.appendRecord({Variant(2), Variant(q("Rolle Draht"))});
    qz::db::DataSource posSource;
    posSource.setDataSet(&pos);
    GridControl md(&owner);
    md.setName(q("md"));
    auto* master = new GridTableView(&owner);
    master->setDataSource(&source);
    master->createAllItems();
    auto* detail = new GridTableView(&owner);
    detail->setDataSource(&posSource);
    detail->createAllItems();
    // Links the two views: under an order appear the positions whose NL equals that of the order.
    detail->masterKeyFieldNames = q("NL");
    detail->detailKeyFieldNames = q("NL");
    GridLevel* ml = md.addLevel(nullptr, QString());
    ml->setView(master);
    // Passing the master's level as parent makes this a detail level; nullptr would give a second
    // top level.
    md.addLevel(ml, QString())->setView(detail);
    {
        GridControlWidget w(&md);
        w.resize(900, 360);
        w.show();
        // The first order has NL 1: one row of captions plus "Palette Schrauben" and "Kiste
        // Muttern".
        EXPECT_GE(w.tree()->model()->rowCount(w.tree()->model()->index(0, 0)),
                  3); // captions and two positions
        EXPECT_TRUE(w.grab().save(cxArtefact(q("qzcxgrid_master_detail.png"))));
    }
    // A pivot grid with totals.
    PivotGrid pivot(&owner);
    pivot.setDataSource(&source);
    pivot.createAllFields();
    pivot.fieldByFieldName(q("NL"))->setArea(int(PivotArea::Row));
    pivot.fieldByFieldName(q("LAND"))->setArea(int(PivotArea::Row));
    // Places LAND second in the row area, so the countries are nested inside each NL.
    pivot.fieldByFieldName(q("LAND"))->areaIndex = 1;
    pivot.fieldByFieldName(q("OK"))->setArea(int(PivotArea::Column));
    pivot.fieldByFieldName(q("BETRAG"))->setArea(int(PivotArea::Data));
    {
        PivotGridWidget w(&pivot);
        w.resize(700, 300);
        w.show();
        EXPECT_TRUE(w.grab().save(cxArtefact(q("qzcxgrid_pivot.png"))));
    }
    // A preview page.
    {
        // Printer and link are declared before the preview widget, which uses both while painting
        // and is therefore destroyed first.
        QPrinter printer;
        ReportLink link(view);
        link.settings.title = q("Auftragsliste");
        QPrintPreviewWidget preview(&printer);
        QObject::connect(&preview, &QPrintPreviewWidget::paintRequested,
                         [&](QPrinter* p) { link.paint(*p); });
        preview.resize(600, 800);
        preview.show();
        // Makes the widget emit paintRequested, and so lets the link draw the pages before the
        // picture is taken.
        preview.updatePreview();
        EXPECT_TRUE(preview.grab().save(cxArtefact(q("qzcxgrid_preview.png"))));
    }
}

// The bridge between drag events and trigger runs, in an ERP database with the scripts.
struct CxDragDrop : ::testing::Test {
    // The order of these members counts: the trigger system belongs to "owner", which is destroyed
    // before the connection it was given, and the connection before the database.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    qz::rtl::Component owner;
    tqzERPTriggerSystem* ts = nullptr;
    qz::memtable::MemTable table;
    qz::db::DataSource source;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        owner.setName(q("frm"));
        ts = new tqzERPTriggerSystem(&owner);
        ts->setADSConnection(&conn);
        table.fieldDefs().add(q("NAME"), FieldType::String, 10);
        table.open();
        for (const char* n : {"a", "b", "c"})
            table.appendRecord({Variant(q(n))});
        source.setDataSet(&table);
    }
    // Stores one enabled script under module 7, the number the test passes to EnableDragDrop. The
    // text goes in as a parameter, so the quotes inside a script need no escaping.
    void addRow(const QString& name, const QString& script) {
        std::unique_ptr<tqzAdsQuery> ins(ts->qzSQL()->ads_create_adsquery());
        ins->setSqlText(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) VALUES "
                          "(7, :n, 1, 1, :t)"));
        ins->setParamValue(q("n"), name);
        ins->setParamValue(q("t"), script);
        ins->execSQL();
    }
};

// Follows a drag through the bridge: EnableDragDrop installs the handlers on the view, dragging
// over runs the "_accept" script and dropping runs the drop script. The handlers are first called
// directly, which gives full control over source, point and state, and then through Qt events sent
// to the widget.
TEST_F(CxDragDrop, DragOverAndDropRunTheTriggers) {
    TqzInterpreter in(&owner);
    in.qzStandardConstants_load(
        {{q("Ds"), Variant(static_cast<QObject*>(&source))}, {q("Ts"), Variant(static_cast<QObject*>(ts))}});
    in.engine().compile(q(R"(
function Main: tcxgriddbtableview;
var g: tqzcxgrid;
begin
  g := tqzcxgrid.Create(self, nil, 'dd', Ds);
  Result := g.qzView;
  Result.EnableDragDrop(Ts, 7, 'ondrop');
  // A second call finds the handlers and changes nothing.
  Result.EnableDragDrop(Ts, 7, 'other');
end;
begin end.)"));
    auto* view = qobject_cast<GridTableView*>(in.engine().call(q("Main")).toObject());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->dragMode, 1);
    // The bridge is a component of the same owner, named after the view with a fixed suffix. This
    // is how a second EnableDragDrop can find the first one.
    auto* bridge = dynamic_cast<Tqzcxgrid_DragDrop_EventWrapper*>(
        owner.findComponent(q("dd_dbview_qzDragDropController")));
    ASSERT_NE(bridge, nullptr);
    // Still "ondrop", not "other": the second call left the first setup in place.
    EXPECT_EQ(bridge->callfunction, q("ondrop"));
    // The name of the accept script is derived from the drop function by adding "_accept".
    EXPECT_EQ(bridge->callfunctiontest, q("ondrop_accept"));
    // Both handlers are called directly below, and calling an empty one would end the test with an
    // exception.
    ASSERT_TRUE(view->onDragDrop && view->onDragOver);

    // The scripts write what they saw into the view's key field names.
    addRow(q("ondrop"),
           q("begin qzSenderGridView.KeyFieldNames[0] := 'drop ' + IntToStr(x) + ',' + IntToStr(y) + ' '"
             " + qzSenderGridRecord.ValueAsString('NAME') + ' ' + qzSenderGridItem.ClassName"
             " + ' src ' + qzSourceGridRecord.ValueAsString('NAME'); end."));
    // Nil components are not handed to scripts: without a source record the script fails.
    addRow(q("ondrop_accept"),
           q("function Main: Integer; begin Result := qzDragState; "
             "if qzSourceGridRecord.ValueAsString('NAME') <> 'c' then Result := 5; end; begin end."));
    // A second view as the drag source, its focus on "c".
    GridTableView sourceView(&owner);
    sourceView.setDataSource(&source);
    sourceView.createAllItems();
    sourceView.setFocusedRowIndex(2);
    // Wraps the view's site as a grid drag does. Below, both this object and the bare site are
    // used as the source of a drag.
    GridDragObject drag(sourceView.site());

    // Hit test: header 20 px, rows of 20 px: (10, 45) is row 1 ("b"), the first column.
    const GridHitTest hit = view->site()->hitTest(10, 45);
    // (45 - 20) / 20 = 1.25, so the point lies in row 1.
    EXPECT_EQ(hit.row, 1);
    EXPECT_EQ(hit.item, view->column(0));
    // A point inside the header belongs to no row.
    EXPECT_EQ(view->site()->hitTest(10, 5).row, -1);

    struct OverCase {
        QObject* source;
        int state;
        bool accept;
    };
    // Only a result of 1 accepts: enter 0 and move 2 do not, leave 1 does; no drag object: 5.
    const OverCase cases[] = {
        {&drag, 0, false}, {&drag, 1, true}, {&drag, 2, false}, {sourceView.site(), 1, false}};
    for (const OverCase& c : cases) {
        // Starts with the opposite of the expected answer, so a handler that leaves the flag alone
        // fails the check.
        bool accept = !c.accept;
        view->onDragOver(view->site(), c.source, 10, 45, c.state, accept);
        EXPECT_EQ(accept, c.accept) << c.state;
    }
    // For a drop the bare site is enough: the source record "c" is found, although the same source
    // was refused while dragging over.
    view->onDragDrop(view->site(), sourceView.site(), 10, 45);
    EXPECT_EQ(view->keyFieldNames, q("drop 10,45 b TcxCustomGridTableItem src c"));
    // Cleared so that text left over from the previous drop cannot satisfy the next check.
    view->keyFieldNames.clear();
    // (65 - 20) / 20 = 2.25, so the target is now row 2, "c".
    view->onDragDrop(view->site(), &drag, 10, 65);
    EXPECT_EQ(view->keyFieldNames, q("drop 10,65 c TcxCustomGridTableItem src c"));

    // A failing accept script means no drop.
    std::unique_ptr<tqzAdsQuery> del(ts->qzSQL()->ads_create_adsquery());
    // The earlier accept script has to go first, since the new one is stored under the same module
    // and name.
    del->setSqlText(q("DELETE FROM triggersystem WHERE vonfuncname = 'ondrop_accept'"));
    del->execSQL();
    addRow(q("ondrop_accept"),
           q("function Main: Integer; begin raise Exception.Create('kaputt'); end; begin end."));
    // Starts as true, so the false below can only come from the handler.
    bool accept = true;
    view->onDragOver(view->site(), &drag, 1, 1, 1, accept);
    EXPECT_FALSE(accept);

    // Simulated Qt drag events on the widget: its hit test finds the row under the point.
    del->setSqlText(q("DELETE FROM triggersystem"));
    del->execSQL();
    addRow(q("ondrop_accept"), q("function Main: Integer; begin Result := 1; end; begin end."));
    addRow(q("ondrop"),
           q("begin qzSenderGridView.KeyFieldNames[0] := 'event ' + qzSenderGridRecord.ValueAsString('NAME') "
             "+ ' ' + IntToStr(x); end."));
    auto* grid = qobject_cast<GridControl*>(owner.findComponent(q("dd")));
    ASSERT_NE(grid, nullptr);
    {
        GridControlWidget w(grid);
        w.resize(600, 300);
        w.show();
        QTreeView* tree = w.tree();
        // The centre of the second row, "b". The position is known only once the widget has been
        // shown and laid out.
        const QPoint p = tree->visualRect(tree->model()->index(1, 0)).center();
        QMimeData mime;
        QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sent to the viewport because item views receive their mouse and drag events there.
        // Accepting the event depends on the accept script, which returns 1.
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The view's own hit test must agree with the widget on the row, as the handlers look up
        // the target from these coordinates.
        EXPECT_EQ(view->site()->hitTest(p.x(), p.y()).row, 1);
        view->keyFieldNames.clear();
        QDropEvent again(QPointF(p), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &again);
        // The script's x equals the event's x, so the point reaches it without a shift.
        EXPECT_EQ(view->keyFieldNames, q("event b ") + QString::number(p.x()));
    }

    // The bridge goes with the owner; the view's handlers go with the bridge.
    QPointer<qz::rtl::Component> alive(bridge);
    // Deleting the bridge must also clear both handlers, or the next drag would call into a
    // destroyed object.
    delete bridge;
    EXPECT_FALSE(view->onDragDrop);
    EXPECT_FALSE(view->onDragOver);
}

} // namespace
