// DataSource: the link between a dataset and the controls (and detail datasets) that show it.
// It holds the dataset weakly (a destroyed dataset reads as none) and passes on the dataset's
// notifications while it is enabled: dataChanged(field) for a changed field, dataChanged(nullptr)
// when the record as a whole changed (scroll, open, refresh), stateChanged() for a new state,
// and updateData() right before a post, when controls write their pending values.
#pragma once

#include "platform/rtl/component.h"

#include <QPointer>

namespace qz::db {

class Dataset;
class Field;

class DataSource : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(qz::db::Dataset* DataSet READ dataSet WRITE setDataSet)
    Q_PROPERTY(bool Enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(bool AutoEdit READ autoEdit WRITE setAutoEdit)

public:
    explicit DataSource(qz::rtl::Component* owner = nullptr);
    ~DataSource() override;

    Dataset* dataSet() const { return dataSet_; }
    void setDataSet(Dataset* dataset);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool b) { autoEdit_ = b; }
    // The dataset's state as the controls see it: 0 (inactive) without an active dataset or
    // while disabled.
    int state() const;
    // Puts the dataset into edit state when autoEdit is on and it is browsing.
    void edit();

Q_SIGNALS:
    void dataChanged(qz::db::Field* field);
    void stateChanged();
    void updateData();

private:
    friend class Dataset;
    QPointer<Dataset> dataSet_;
    bool enabled_ = true;
    bool autoEdit_ = true;
};

} // namespace qz::db
