#pragma once
// The operator's products between runs. At start-up, after the connections
// (ConnectionManager::load_user_default_connections), the products, the serial master arms and the
// USB HID master arms are rebuilt from "user_devices_multi_settings.json"; every settings change
// afterwards rewrites that file and the connections file from the live objects.
//
// Loading never destroys what it could not load: a saved entry that is skipped (a class this
// program does not know, a missing or broken field) is kept as it was and written back in its
// place, after the entry that preceded it in the file; and a load that failed part-way writes
// nothing, while the entries it did not reach are kept for the next save.
#include "HC_Core/loadsave.h"

#include <QObject>

#include <functional>
#include <optional>

class HIDMasterArm;
class HSProduct;

inline constexpr const char *USER_DEVICES_FILENAME = "user_devices_multi_settings.json";
// An older file of position presets, removed by every save.
inline constexpr const char *USER_OLD_POS_PRESETS_FILENAME = "pos_presets.json";
inline constexpr int LOAD_OK = 0;
inline constexpr int LOAD_ERROR = 2;

class DeviceManager {
public:
    DeviceManager() = delete;

    // Rebuilds products, master arms and HID master arms: LOAD_OK, LOAD_ERROR (a product could
    // not be built: the load stopped there and the files are left as they are), or nothing when
    // the file was missing or unreadable and the default product was made and saved.
    static std::optional<int> load_user_default_devices();
    // One ProductVelto5 "Manipulator 0" without a connection.
    static HSProduct *load_default_product();
    // Writes the products file, then the connections file, then removes the old presets file.
    // False (logged) when a file could not be written; that file keeps its previous content.
    static bool save_user_settings();
    // The products file's content as it would be saved now.
    static loadsave::Json user_devices_settings();

    // Makes the USB HID master arms the file names (tests give a stand-in device); by default a
    // HIDMasterArm on the station's USB device.
    static std::function<HIDMasterArm *(QObject *owner)> &hid_master_arm_factory();
    // The parent of every object a load makes: the one set, else the application object.
    static QObject *owner();
    static void set_owner(QObject *owner);
};
