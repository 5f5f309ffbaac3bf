/*
 * Binds a control to a field by name, looking the field up afresh on each use instead of keeping a
 * pointer to it. Signals of the data source lead to recordChanged or updateData, which call the
 * control's two hooks. The control reports a change with Modified, and the value is written only
 * when updateData runs with that flag set.
 */
#include "platform/ui/field_data_link.h"

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"

namespace qz::ui {

FieldDataLink::FieldDataLink(QObject* parent) : QObject(parent) {}

void FieldDataLink::setDataSource(qz::db::DataSource* vsource) {
    if (fDataSource == vsource) return;
    for (const QMetaObject::Connection& c : fConnections)
        disconnect(c);
    fConnections.clear();
    fDataSource = vsource;
    if (vsource) {
        fConnections << connect(vsource, &qz::db::DataSource::dataChanged, this,
                                [this](qz::db::Field* f) { recordChanged(f); });
        // A change of state, such as browse to edit, shows the value again but leaves fModified
        // alone, so a pending change survives it.
        fConnections << connect(vsource, &qz::db::DataSource::stateChanged, this, [this] {
            if (OnDataChange) OnDataChange();
        });
        fConnections << connect(vsource, &qz::db::DataSource::updateData, this, [this] { updateData(); });
        // The data source going away unbinds the control.
        fConnections << connect(vsource, &QObject::destroyed, this, [this] {
            // Cleared before recordChanged, so that Field() already gives nullptr when the hook
            // asks for it.
            fDataSource = nullptr;
            fConnections.clear();
            recordChanged(nullptr);
        });
    }
    recordChanged(nullptr);
}

void FieldDataLink::setFieldName(const QString& vname) {
    if (fFieldName == vname) return;
    fFieldName = vname;
    recordChanged(nullptr);
}

qz::db::Field* FieldDataLink::Field() const {
    qz::db::Dataset* ds = fDataSource ? fDataSource->dataSet() : nullptr;
    if (!ds || !ds->active() || fFieldName.isEmpty()) return nullptr;
    return ds->findField(fFieldName);
}

bool FieldDataLink::CanModify() const {
    if (fReadOnly) return false;
    const qz::db::Field* f = Field();
    return f && f->fieldKind() == qz::db::FieldKind::Data && !f->readOnly();
}

bool FieldDataLink::Editing() const {
    if (!fDataSource) return false;
    const int st = fDataSource->state();
    return st == int(qz::db::Dataset::State::Edit) || st == int(qz::db::Dataset::State::Insert);
}

bool FieldDataLink::Edit() {
    if (CanModify() && fDataSource) fDataSource->edit();
    return Editing();
}

void FieldDataLink::Reset() {
    recordChanged(nullptr);
}

void FieldDataLink::UpdateRecord() {
    updateData();
}

void FieldDataLink::recordChanged(qz::db::Field* vfield) {
    if (vfield && vfield != Field()) return;
    // The hook runs before the flag is cleared, so a Modified() that the control calls while
    // taking the new value does not count as a change.
    if (OnDataChange) OnDataChange();
    fModified = false;
}

void FieldDataLink::updateData() {
    if (!fModified) return;
    if (Field() && OnUpdateData) OnUpdateData();
    // Not reached when OnUpdateData throws, so the change stays pending.
    fModified = false;
}

} // namespace qz::ui
