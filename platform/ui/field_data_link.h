// FieldDataLink: the link of a control to one field of a data source's dataset.
//
// The link follows the data source's notifications: OnDataChange when the record, the state or
// the bound field changed (show the value), OnUpdateData right before a post while the control
// holds a change (write the value). The data source is held weakly: when it goes, the control
// is unbound and shows "no field".
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

namespace qz::db {
class DataSource;
class Field;
} // namespace qz::db

namespace qz::ui {

class FieldDataLink : public QObject {
    Q_OBJECT

public:
    explicit FieldDataLink(QObject* parent = nullptr);

    qz::db::DataSource* DataSource() const { return fDataSource.data(); }
    void setDataSource(qz::db::DataSource* vsource);
    const QString& FieldName() const { return fFieldName; }
    void setFieldName(const QString& vname);
    // The field of that name in the active dataset; nullptr otherwise.
    qz::db::Field* Field() const;
    bool ReadOnly() const { return fReadOnly; }
    void setReadOnly(bool vreadOnly) { fReadOnly = vreadOnly; }

    // Whether the field may be changed: the link is not read-only and the field is a writable
    // data field.
    bool CanModify() const;
    // The dataset is in edit or insert state.
    bool Editing() const;
    // Puts the dataset into edit state when the field may be changed (and the data source
    // edits automatically); true when it is editing then. Errors of the dataset pass on.
    bool Edit();
    // The control holds a change that UpdateRecord writes.
    void Modified() { fModified = true; }
    bool IsModified() const { return fModified; }
    // Shows the record's value again and drops the pending change.
    void Reset();
    // Writes a pending change (OnUpdateData); errors pass on.
    void UpdateRecord();

    // The record or the field changed: show the value.
    std::function<void()> OnDataChange;
    // Write the control's value into the field.
    std::function<void()> OnUpdateData;

private:
    void recordChanged(qz::db::Field* vfield);
    void updateData();

    QPointer<qz::db::DataSource> fDataSource;
    QString fFieldName;
    bool fReadOnly = false;
    bool fModified = false;
    QList<QMetaObject::Connection> fConnections;
};

} // namespace qz::ui
