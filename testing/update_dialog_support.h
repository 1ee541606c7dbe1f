#pragma once
// The update dialog in tests: a bundle of the cache chosen and examined.
#include "hudpanels/update_modules/update_modal.h"
#include "qt_test_support.h"

#include <chrono>

// Chooses the cached bundle `name` and waits (at most `timeout`) for its examination to end.
inline bool examine_bundle(UpdateModal &dialog, const QString &name, std::chrono::milliseconds timeout)
{
    bool done = false;
    const auto c = QObject::connect(&dialog, &UpdateModal::examined, [&] { done = true; });
    dialog.update_firmware_list();
    dialog.choose(name);
    const bool ok = run_until([&] { return done; }, timeout);
    QObject::disconnect(c);
    return ok;
}
