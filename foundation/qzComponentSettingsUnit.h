// Unit qzComponentSettingsUnit: tqzComponentSettings, filter texts that host forms place and
// assign to lookup boxes. The generic lookup box reads qzFilter_Positionen; the other three
// are kept for the hosts.
#pragma once

#include "platform/rtl/component.h"

class tqzComponentSettings : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString qzFilter_Positionen MEMBER qzFilter_Positionen)
    Q_PROPERTY(QString qzFilter_OP MEMBER qzFilter_OP)
    Q_PROPERTY(QString qzFilter_Adresse MEMBER qzFilter_Adresse)
    Q_PROPERTY(QString qzFilter_Dateianlagen MEMBER qzFilter_Dateianlagen)

public:
    explicit tqzComponentSettings(qz::rtl::Component* AOwner = nullptr);
    ~tqzComponentSettings() override;

    QString qzFilter_Positionen;
    QString qzFilter_OP;
    QString qzFilter_Adresse;
    QString qzFilter_Dateianlagen;
};
