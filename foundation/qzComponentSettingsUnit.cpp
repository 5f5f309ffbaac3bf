/*
 * Hands the owner to the component base; the filter texts start empty.
 */
#include "foundation/qzComponentSettingsUnit.h"

tqzComponentSettings::tqzComponentSettings(qz::rtl::Component* AOwner) : qz::rtl::Component(AOwner) {}

tqzComponentSettings::~tqzComponentSettings() = default;
