/*
 * Connects a data source to its dataset and announces a change of dataset or of the enabled flag
 * to the listening controls.
 */
#include "platform/db/data_source.h"

#include "platform/db/dataset.h"

namespace qz::db {

DataSource::DataSource(qz::rtl::Component* owner) : Component(owner) {}

DataSource::~DataSource() {
    if (dataSet_) dataSet_->unregisterSource(this);
}

void DataSource::setDataSet(Dataset* dataset) {
    if (dataSet_ == dataset) return;
    if (dataSet_) dataSet_->unregisterSource(this);
    // The old dataset has forgotten this source before the new one registers it, so notifications
    // come from one dataset at a time.
    dataSet_ = dataset;
    if (dataSet_) dataSet_->registerSource(this);
    Q_EMIT stateChanged();
    Q_EMIT dataChanged(nullptr);
}

void DataSource::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Q_EMIT stateChanged();
    Q_EMIT dataChanged(nullptr);
}

int DataSource::state() const {
    if (!enabled_ || !dataSet_) return 0;
    return dataSet_->stateNumber();
}

void DataSource::edit() {
    if (autoEdit_ && dataSet_ && dataSet_->state() == Dataset::State::Browse) dataSet_->edit();
}

} // namespace qz::db
