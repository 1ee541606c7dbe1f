#pragma once
// The configuration editor's shared rows for its tests: built once per test program, with the
// search words the build placed in the build tree (tests that read it define HC_BUILD_ROOT).
#include "configui/configui.h"
#include "hc_asyncio.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

inline void build_editor_rows()
{
    bool done = false;
    hc_asyncio::create_task([](bool &done) -> QCoro::Task<> {
        co_await ConfigUI::setup_config(QStringLiteral(HC_BUILD_ROOT "/HC_Core/enums/packet_search_dict.json"));
        done = true;
    }(done), "test_setup_config");
    ASSERT_TRUE(run_until([&] { return done; }, std::chrono::seconds(30)));
}
