/*
 * Reaches the dataset through the link's data source and copies another binding's settings through
 * the property setters, source first and field name second.
 */
#include "platform/ui/data_binding.h"

#include "platform/db/data_source.h"

namespace qz::ui {

DataBinding::DataBinding(QObject* control) : QObject(control), fLink(new FieldDataLink(this)) {}

qz::db::Dataset* DataBinding::DataSet() const {
    return DataSource() ? DataSource()->dataSet() : nullptr;
}

void DataBinding::Assign(const DataBinding& vother) {
    if (&vother == this) return;
    setDataSource(vother.DataSource());
    setDataField(vother.DataField());
}

} // namespace qz::ui
