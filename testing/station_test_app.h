#pragma once
// For tests that draw what the station draws with Qt Charts: the station runs on a QApplication
// (the plots need it), so such a test makes one before anything asks for a plainer application.
// The test links Qt6::Widgets.
#include <QApplication>

#include "park_pointer.h"
#include "test_runtime_dir.h"

inline void station_test_app()
{
    static int argc = 1;
    static char name[] = "hc_station_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        give_test_runtime_dir();
        new QApplication(argc, argv);
        park_pointer_off_windows();
    }
}

// Derive a fixture from this first: the application then exists before the fixture's members.
struct StationAppFirst {
    StationAppFirst() { station_test_app(); }
};
