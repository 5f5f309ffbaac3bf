// DataBinding: the data source and data field of one data-aware control (the editors'
// "DataBinding"). The control owns its binding; assigning another binding copies its data
// source and field (the other stays with its own control). The binding's field data link
// carries the notifications to the control.
#pragma once

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/ui/field_data_link.h"

#include <QObject>

namespace qz::ui {

class DataBinding : public QObject {
    Q_OBJECT
    Q_PROPERTY(qz::db::DataSource* DataSource READ DataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)

public:
    explicit DataBinding(QObject* control = nullptr);

    qz::db::DataSource* DataSource() const { return fLink->DataSource(); }
    void setDataSource(qz::db::DataSource* vsource) { fLink->setDataSource(vsource); }
    const QString& DataField() const { return fLink->FieldName(); }
    void setDataField(const QString& vfield) { fLink->setFieldName(vfield); }
    // The dataset of the data source; nullptr without one.
    qz::db::Dataset* DataSet() const;
    // The bound field in the active dataset; nullptr otherwise.
    qz::db::Field* Field() const { return fLink->Field(); }

    // Copies data source and field of another binding.
    void Assign(const DataBinding& vother);

    FieldDataLink* DataLink() const { return fLink; }

private:
    FieldDataLink* fLink;
};

} // namespace qz::ui

// The system's name of the binding.
using tqzDatabinding = qz::ui::DataBinding;
