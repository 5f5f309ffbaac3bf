// Paradox tables, read-only, through pxlib: a table of a folder by name (".DB" added when
// missing, resolved without regard to case) with its memo file (.MB), as a Dataset whose fields
// have the Paradox types' kinds. Alpha and memo texts are decoded by the table's DOS code page
// (pxlib hands the stored bytes through; its own recoding is not used).
//
// Opening reads every record. A missing, truncated or inconsistent file raises EDatabaseError
// naming the file (and the record where one is concerned); the header's numbers are checked
// against the file's size before pxlib reads it.
#pragma once

#include "platform/db/dataset.h"
#include "platform/db/db_error.h"

#include <QByteArray>
#include <QString>

namespace qz::legacy {

class ParadoxTable : public qz::db::Dataset {
public:
    explicit ParadoxTable(qz::rtl::Component* owner = nullptr);
    ~ParadoxTable() override;

    // The folder of the tables (the alias's path) and the table's name ("adressen",
    // "POSITIONEN.DB"). Changes take effect at the next open.
    void setDatabaseName(const QString& folder) { folder_ = folder; }
    const QString& databaseName() const { return folder_; }
    void setTableName(const QString& name) { tableName_ = name; }
    const QString& tableName() const { return tableName_; }

    // After opening: the file read, and the iconv name of its code page (DOS 850 when the
    // header names none).
    const QString& fileName() const { return fileName_; }
    const QByteArray& codePage() const { return codePage_; }

    // The iconv name of a Paradox header's DOS code page number.
    static QByteArray codePageForNumber(int number);

protected:
    void prepareOpen() override;
    bool canModifyData() const override { return false; }

private:
    void load();

    QString folder_;
    QString tableName_;
    QString fileName_;
    QByteArray codePage_ = "CP850";
};

} // namespace qz::legacy
