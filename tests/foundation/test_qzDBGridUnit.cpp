/*
 * Checks the grid on a small in-memory table of three customers: column layouts read from and
 * written to files, CSV export, selection, handler switching, ownership and display during edits.
 * The fixture links table, data source and grid, so moving the dataset moves the grid's current
 * row and the other way round. Tests read the result through the grid's model, the exported bytes
 * or the dataset position. A grid without columns of its own shows one per field, which is why
 * many tests add columns first.
 */
#include "foundation/qzDBGridUnit.h"

#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/line_file.h"

#include "tests/support/artefacts.h"
#include "tests/support/qt_application_env.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::db::FieldType;
using qz::memtable::MemTable;
using qz::rtl::Variant;

namespace {

// Customers with every kind of value the export formats.
struct GridFixture : ::testing::Test {
    // Members are destroyed in reverse order: the grid goes first, then the source, then the
    // table, so the grid does not outlive the data it shows.
    MemTable table;
    qz::db::DataSource source;
    QTemporaryDir dir;
    std::unique_ptr<TqzDBGrid> grid;

    void SetUp() override {
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        table.setName(QStringLiteral("tKunden"));
        table.fieldDefs().add(QStringLiteral("KD_NAME"), FieldType::String, 40);
        table.fieldDefs().add(QStringLiteral("KD_ORT"), FieldType::String, 40);
        table.fieldDefs().add(QStringLiteral("NR"), FieldType::LargeInt);
        table.fieldDefs().add(QStringLiteral("AKTIV"), FieldType::Boolean);
        table.fieldDefs().add(QStringLiteral("UMSATZ"), FieldType::Float);
        table.fieldDefs().add(QStringLiteral("SEIT"), FieldType::Date);
        table.fieldDefs().add(QStringLiteral("STAND"), FieldType::DateTime);
        table.open();
        const double seit = qz::rtl::EncodeDate(2019, 5, 17);
        // A date counts whole days and a time is a fraction of a day, so their sum is one moment:
        // 1 March 2024, 08:05:09.
        const double stand = qz::rtl::EncodeDate(2024, 3, 1) + qz::rtl::EncodeTime(8, 5, 9, 0);
        // Quotes in the name test the doubling in the export, and 9000000001 does not fit into 32
        // bits, so a narrowing conversion would show.
        table.appendRecord({Variant("Meier \"Transporte\""), Variant("Bonn"),
                            Variant(static_cast<long long>(9000000001LL)), Variant(true), Variant(1234.5),
                            Variant::fromDate(seit), Variant::fromDate(stand)});
        // Holds a separator and a line break inside values, a negative amount that rounds to zero,
        // and date 0, which the export writes as empty text.
        table.appendRecord({Variant("Huber; Söhne"), Variant("Köln\r\nPorz"),
                            Variant(static_cast<long long>(-2)), Variant(false), Variant(-0.004),
                            Variant::fromDate(0), Variant::null()});
        // Null numbers and booleans come out of the export as zero, null dates as empty text.
        table.appendRecord({Variant("Schulz"), Variant("Ulm"), Variant::null(), Variant::null(),
                            Variant::null(), Variant::null(), Variant::null()});
        source.setDataSet(&table);
        grid = std::make_unique<TqzDBGrid>();
        grid->resize(640, 200);
        grid->setDataSource(&source);
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A layout file written the way the layout loader reads it.
    void writeLayout(const QString& file, const QList<QList<Variant>>& rows) {
        // The column set must match what the loader looks up by name. Colours are 64-bit here so
        // that a test can store a value wider than 32 bits.
        MemTable t;
        t.fieldDefs().add(QStringLiteral("INDEX"), FieldType::Integer);
        t.fieldDefs().add(QStringLiteral("FIELDNAME"), FieldType::String, 32);
        t.fieldDefs().add(QStringLiteral("TITLE"), FieldType::String, 32);
        t.fieldDefs().add(QStringLiteral("WIDTH"), FieldType::Integer);
        t.fieldDefs().add(QStringLiteral("FCOLOR"), FieldType::LargeInt);
        t.fieldDefs().add(QStringLiteral("COLOR"), FieldType::LargeInt);
        t.fieldDefs().add(QStringLiteral("ALIGN"), FieldType::String, 10);
        t.open();
        for (const QList<Variant>& r : rows)
            t.appendRecord(r);
        t.saveToFile(file);
    }

    // Collects the captions from the model's headers, so it shows the columns as displayed and not
    // just the column list.
    QStringList titles() const {
        QStringList out;
        for (int c = 0; c < grid->gridModel()->columnCount(); ++c)
            out << grid->gridModel()->headerData(c, Qt::Horizontal).toString();
        return out;
    }

    // Sends real mouse events to the viewport, since the modifiers travel inside the event and
    // decide between toggle, range and plain selection. The row must be laid out, as the position
    // comes from its visual rectangle.
    void click(int row, Qt::KeyboardModifiers mods) {
        const QRect r = grid->visualRect(grid->gridModel()->index(row, 0));
        QMouseEvent press(QEvent::MouseButtonPress, r.center(), grid->viewport()->mapToGlobal(r.center()),
                          Qt::LeftButton, Qt::LeftButton, mods);
        QApplication::sendEvent(grid->viewport(), &press);
        // On release the left button is the cause of the event but no longer among the buttons
        // held, hence the two different button arguments.
        QMouseEvent release(QEvent::MouseButtonRelease, r.center(), grid->viewport()->mapToGlobal(r.center()),
                            Qt::LeftButton, Qt::NoButton, mods);
        QApplication::sendEvent(grid->viewport(), &release);
    }
};

} // namespace

TEST_F(GridFixture, LayoutFileBuildsTheColumnsInIndexOrder) {
    const QString file = path("kunden.fmt");
    // The rows are out of order on purpose. Sorted by INDEX they are KD_ORT, kd_name, NOPE,
    // UMSATZ; NOPE has no field in the table and is dropped, which leaves Ort, Name, Umsatz.
    // Blanks around a field name and its case do not matter.
    writeLayout(file, {{Variant(2), Variant("kd_name"), Variant("Name"), Variant(150), Variant(0),
                        Variant(static_cast<long long>(0xFFFF)), Variant("LEFT")},
                       {Variant(1), Variant(" KD_ORT "), Variant("Ort"), Variant(80),
                        Variant(static_cast<long long>(0x0000FF)),
                        Variant(static_cast<long long>(0xFFFFFFFF00FFFFFFLL)), Variant("RIGHT")},
                       {Variant(3), Variant("NOPE"), Variant("Fehlt"), Variant(50), Variant(0), Variant(0),
                        Variant("CENTER")},
                       {Variant(4), Variant("UMSATZ"), Variant("Umsatz"), Variant(90), Variant(0), Variant(0),
                        Variant("middle")}});
    grid->loadFormatfromFile(file);
    EXPECT_EQ(titles(), (QStringList{"Ort", "Name", "Umsatz"}));
    ASSERT_EQ(grid->Columns().size(), 3);
    TqzDBGridColumn* ort = grid->Columns()[0];
    EXPECT_EQ(ort->FieldName(), QStringLiteral("KD_ORT"));
    EXPECT_EQ(ort->Alignment(), taRightJustify);
    EXPECT_EQ(ort->Title()->Alignment(), taRightJustify);
    EXPECT_EQ(ort->FontColor(), 0x0000FF);
    // The stored 0xFFFFFFFF00FFFFFF is cut to its low 32 bits, 0x00FFFFFF.
    EXPECT_EQ(ort->Color(), 0x00FFFFFF); // read as 32 bits
    // The file holds widths for 96 dpi; the column gets them scaled to the screen, so the expected
    // value has to be scaled too.
    EXPECT_EQ(ort->Width(), qzScaleGridWidth(80, grid->logicalDpiX()));
    EXPECT_EQ(grid->Columns()[2]->Alignment(), -1); // an unknown word keeps the default
    // Red sits in the lowest byte of the stored colour, so 0x0000FF becomes QColor(255, 0, 0) and
    // not blue.
    EXPECT_EQ(grid->gridModel()->data(grid->gridModel()->index(0, 0), Qt::ForegroundRole).value<QColor>(),
              QColor(255, 0, 0));

    // Our own writer gives a file that reads back alike.
    grid->saveFormatToFile(path("again.fmt"));
    // Without clearing, the captions below could be left over from the first load and the check
    // would prove nothing.
    grid->clearColumns();
    grid->loadFormatfromFile(path("again.fmt"));
    EXPECT_EQ(titles(), (QStringList{"Ort", "Name", "Umsatz"}));

    // A missing file leaves the default columns; a damaged one is an error.
    grid->loadFormatfromFile(path("missing.fmt"));
    EXPECT_TRUE(grid->Columns().isEmpty());
    // One default column for each of the seven fields of the table.
    EXPECT_EQ(grid->gridModel()->columnCount(), 7);
    QByteArray bytes = qz::text::readFileBytes(file);
    // Half of a valid file gives a realistic damaged one: the start is right and the rest is
    // missing.
    qz::text::writeFileAtomic(path("cut.fmt"), bytes.left(bytes.size() / 2));
    EXPECT_THROW(grid->loadFormatfromFile(path("cut.fmt")), qz::rtl::Exception);

    // The width is multiplied by dpi / 96: 75 * 120 / 96 = 93.75, which rounds to 94. Exact halves
    // go to the even neighbour, and at 96 dpi the width stays as it is.
    EXPECT_EQ(qzScaleGridWidth(75, 120), 94); // 93.75
    EXPECT_EQ(qzScaleGridWidth(10, 120), 12); // 12.5 -> even
    EXPECT_EQ(qzScaleGridWidth(30, 120), 38); // 37.5 -> even
    EXPECT_EQ(qzScaleGridWidth(80, 96), 80);
}

TEST_F(GridFixture, LayoutOnAClosedDatasetWithoutFieldsChangesNothing) {
    const QString file = path("k.fmt");
    writeLayout(file, {{Variant(1), Variant("X"), Variant("X"), Variant(10), Variant(0), Variant(0),
                        Variant("LEFT")}});
    // No field definitions and never opened, so there is nothing a layout row could be matched
    // with.
    MemTable empty;
    qz::db::DataSource s2;
    s2.setDataSet(&empty);
    grid->setDataSource(&s2);
    // The marker column shows that the load gives up before it clears the existing columns.
    grid->addColumn()->setFieldName(QStringLiteral("KEEP"));
    grid->loadFormatfromFile(file);
    ASSERT_EQ(grid->Columns().size(), 1);
    EXPECT_EQ(grid->Columns()[0]->FieldName(), QStringLiteral("KEEP"));
}

TEST_F(GridFixture, ExportWritesTheExpectedFile) {
    grid->addColumn()->setFieldName(QStringLiteral("KD_NAME"));
    // The quotes in the caption check that the header line is escaped the same way as the data.
    grid->Columns()[0]->Title()->setCaption(QStringLiteral("Name \"lang\""));
    for (const char* f : {"KD_ORT", "NR", "AKTIV", "UMSATZ", "SEIT", "STAND"})
        grid->addColumn()->setFieldName(QString::fromLatin1(f));
    // It still takes its place in the file, as an empty quoted value at the end of the header and
    // of each row.
    grid->addColumn(); // a column without a field
    // The export walks through all rows; starting in the middle shows whether it returns to the
    // row it came from.
    table.setRecNo(2);
    const QString file = path("export.csv");
    // The arguments are the file, whether to write a header line, an optional progress bar and
    // whether to export the active row alone.
    grid->ExportGrid_to_CSV(file, true, nullptr, false);
    // The expected file: Windows-1252, CR LF, quotes doubled, 64-bit integers whole.
    const QByteArray expected =
        "\"Name \"\"lang\"\"\";\"KD_ORT\";\"NR\";\"AKTIV\";\"UMSATZ\";\"SEIT\";\"STAND\";\"\"\r\n"
        "\"Meier \"\"Transporte\"\"\";\"Bonn\";\"9000000001\";\"1\";\"1234,50\";\"17.05.2019\";\"01.03.2024 "
        "08:05:09\";\"\"\r\n"
        "\"Huber; S\xf6hne\";\"K\xf6ln\r\nPorz\";\"-2\";\"0\";\"0,00\";\"\";\"\";\"\"\r\n"
        "\"Schulz\";\"Ulm\";\"0\";\"0\";\"0,00\";\"\";\"\";\"\"\r\n";
    // Compared as std::string so that a mismatch is printed as text by the test framework.
    EXPECT_EQ(qz::text::readFileBytes(file).toStdString(), expected.toStdString());
    EXPECT_EQ(table.recNo(), 2); // the dataset stays where it was

    // Header and only the active row: two lines, the progress bar ends at 2.
    QProgressBar bar;
    // Row 1 has no line break inside a value, so counting CR LF gives the number of lines. Row 2
    // would count one more because of its two-line town.
    table.setRecNo(1);
    grid->ExportGrid_to_CSV(file, true, &bar, true);
    EXPECT_EQ(qz::text::readFileBytes(file).count("\r\n"), 2);
    EXPECT_EQ(bar.value(), 2);
    EXPECT_EQ(bar.maximum(), 2);
    EXPECT_FALSE(bar.isVisible());

    // Text the ANSI code page cannot hold is reported and the old file stays.
    table.edit();
    // The letter "ğ" is not part of Windows-1252, so this row cannot be written without loss.
    table.fieldByName(QStringLiteral("KD_ORT"))->setAsString(QStringLiteral("Doğan"));
    table.post();
    EXPECT_THROW(grid->ExportGrid_to_CSV(file, false, nullptr, false), qz::rtl::EInOutError);
    // Still the two lines of the export before. A finished export would have four line ends: three
    // rows plus the break inside the second.
    EXPECT_EQ(qz::text::readFileBytes(file).count("\r\n"), 2);
}

TEST_F(GridFixture, ColumnByNameCurrentRowAndMultiSelect) {
    grid->addColumn()->setFieldName(QStringLiteral("KD_NAME"));
    grid->addColumn()->setFieldName(QStringLiteral("KD_ORT"));
    // The lookup trims the name and ignores case but wants the whole name: "KD" is the start of
    // two columns and finds neither.
    EXPECT_EQ(grid->ColumnByName(QStringLiteral("  kd_ort ")), grid->Columns()[1]);
    EXPECT_EQ(grid->ColumnByName(QStringLiteral("KD")), nullptr);

    grid->show();
    table.setRecNo(3);
    // Record numbers start at 1 and grid rows at 0, so record 3 is row 2. The link is checked in
    // both directions.
    EXPECT_EQ(grid->currentIndex().row(), 2);
    grid->setCurrentIndex(grid->gridModel()->index(1, 0));
    EXPECT_EQ(table.recNo(), 2);

    grid->setOption(dgMultiSelect, true);
    click(0, Qt::ControlModifier);
    click(2, Qt::ControlModifier);
    ASSERT_EQ(grid->SelectedRows()->Count(), 2);
    table.setRecNo(1);
    // Selected rows are kept as dataset bookmarks, so the first item equals the bookmark of record
    // 1, which is grid row 0.
    EXPECT_EQ(grid->SelectedRows()->Items(0), table.bookmark());
    EXPECT_TRUE(grid->SelectedRows()->CurrentRowSelected());
    click(2, Qt::ControlModifier); // toggles off
    EXPECT_EQ(grid->SelectedRows()->Count(), 1);
    // Row 2 was just deselected but stays the starting point of the range, so rows 2 to 1 join the
    // still selected row 0 and give three.
    click(1, Qt::ShiftModifier); // range from the last clicked row
    EXPECT_EQ(grid->SelectedRows()->Count(), 3);
    EXPECT_EQ(grid->gridModel()->data(grid->gridModel()->index(1, 0), Qt::BackgroundRole).value<QColor>(),
              QApplication::palette().color(QPalette::Highlight));
    // A plain click drops the whole selection and does not select the clicked row, so the count is
    // 0 and not 1.
    click(0, Qt::NoModifier);
    EXPECT_EQ(grid->SelectedRows()->Count(), 0);

    const QString shots = qz::test::artefactsDir();
    QDir().mkpath(shots);
    // Selects two rows again so that the saved picture shows the highlight.
    click(0, Qt::ControlModifier);
    click(2, Qt::ControlModifier);
    EXPECT_TRUE(grid->grab().toImage().save(shots + QStringLiteral("/qzDBGrid_filled.png")));
}

TEST_F(GridFixture, TriggerSwitchSavesAndRestoresTheHandlers) {
    int own = 0;
    // Counts how often the test's own handler runs, which tells whether it is installed at that
    // moment.
    grid->OnDblClick = [&own](TqzDBGrid&) { ++own; };
    // Off before it was ever on: nothing changes.
    grid->qzTrigger_events_EnableOnDblClick = true;
    // Nothing has been saved yet, so restoring now would overwrite the test's handler with an
    // empty one; the call on the next line would then throw.
    grid->setqzTrigger_events(false);
    grid->OnDblClick(*grid);
    EXPECT_EQ(own, 1);

    // Switching on saves the current handler and puts the grid's own in its place, for those
    // events whose enable flag is set.
    grid->setqzTrigger_events(true);
    EXPECT_TRUE(grid->qzTrigger_events());
    grid->OnDblClick(*grid); // the grid's own handler: runs nothing
    EXPECT_EQ(own, 1);
    EXPECT_FALSE(grid->OnGetCellParams); // not enabled: left alone
    // Switching off brings the saved handler back, so the next call counts again.
    grid->setqzTrigger_events(false);
    grid->OnDblClick(*grid);
    EXPECT_EQ(own, 2);

    // The trigger reference is never kept.
    QObject trigger;
    grid->setqzTrigger(&trigger);
    EXPECT_EQ(grid->qzTrigger(), nullptr);

    // The trigger parent is cleared when that component goes.
    auto* owner = new qz::rtl::Component;
    // The parent belongs to the owner and is deleted with it; the grid has to notice this, or it
    // would hold a dangling pointer.
    auto* parent = new qz::rtl::Component(owner);
    grid->setqzTriggerParent(parent);
    EXPECT_EQ(grid->qzTriggerParent(), parent);
    delete owner;
    EXPECT_EQ(grid->qzTriggerParent(), nullptr);
}

TEST_F(GridFixture, OwnerTreeTakesTheGridAlong) {
    auto* owner = new qz::rtl::Component;
    // The grid is a widget and takes part in the component tree through its component() object.
    // The guarded pointer turns null when the owner's deletion reaches the widget.
    QPointer<TqzDBGrid> g = new TqzDBGrid(owner);
    EXPECT_EQ(g->component()->owner(), owner);
    delete owner;
    EXPECT_TRUE(g.isNull());
}

TEST_F(GridFixture, RowsStayVisibleWhileTheDatasetEditsOrInserts) {
    grid->addColumn()->setFieldName(QStringLiteral("KD_NAME"));
    qz::ui::GridModel* m = grid->gridModel();
    // Reads through the model as painting does, for rows that need not be the dataset's current
    // one.
    auto text = [m](int row) { return m->data(m->index(row, 0)).toString(); };
    table.first();
    EXPECT_EQ(text(2), QStringLiteral("Schulz"));
    EXPECT_EQ(table.recNo(), 1); // reading other rows leaves the dataset where it was
    table.edit();
    table.fieldByName(QStringLiteral("KD_NAME"))->setAsString(QStringLiteral("Meyer"));
    // The edited row shows the value before it is posted, while other rows keep showing their
    // stored records.
    EXPECT_EQ(text(0), QStringLiteral("Meyer"));
    EXPECT_EQ(text(2), QStringLiteral("Schulz"));
    table.cancel();
    table.append();
    // The row being inserted counts at once: three records plus the new one, with the current row
    // at index 3.
    ASSERT_EQ(m->rowCount(), 4);
    EXPECT_EQ(m->currentRow(), 3);
    EXPECT_EQ(text(1), QStringLiteral("Huber; Söhne"));
    table.fieldByName(QStringLiteral("KD_NAME"))->setAsString(QStringLiteral("Neu"));
    EXPECT_EQ(text(3), QStringLiteral("Neu"));
    table.post();
    // Posting turns the pending row into a stored one, so the count must stay at 4 and not rise to
    // 5.
    EXPECT_EQ(m->rowCount(), 4);
    EXPECT_EQ(text(3), QStringLiteral("Neu"));
}
