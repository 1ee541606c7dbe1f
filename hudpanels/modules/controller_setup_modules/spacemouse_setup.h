#pragma once
// The 3D mouse's card: the gain and mapping editors of its front end.
#include "hudpanels/modules/controller_setup_modules/controller_setup_base.h"

class SpacemouseV4;

class SpacemouseSetup : public HandControllerCard {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/controller_setup_modules/SpacemouseSetup.qml";
    explicit SpacemouseSetup(QObject *parent = nullptr);

protected:
    ExpandedControllerSetup *make_part() override;
};
