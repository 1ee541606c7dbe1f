// The bootloader-running mark is held by several owners at once: the update dialog's own flag and
// the factory console's holds never clear each other.
#include "zvstyle_v3/zvapplication.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(ZVApplicationBootloaderRunning, OwnersNeverClearEachOthersMark)
{
    ZVApplication &app = ZVApplication::instance();
    ASSERT_FALSE(app.bootloader_is_running());
    QSignalSpy changes(&app, &ZVApplication::bootloader_is_running_changed);
    {
        BootloaderRunningHold console = app.hold_bootloader_running(QStringLiteral("bootloader console"));
        EXPECT_TRUE(app.bootloader_is_running());
        app.set_bootloader_is_running(true);
        // The update ends first: the console still writes.
        app.set_bootloader_is_running(false);
        EXPECT_TRUE(app.bootloader_is_running());
        EXPECT_EQ(app.bootloader_running_holders(), QStringList{QStringLiteral("bootloader console")});
        BootloaderRunningHold moved = std::move(console);
        EXPECT_FALSE(console.holding());
        console.release(); // a moved-from hold releases nothing
        EXPECT_TRUE(app.bootloader_is_running());
        app.set_bootloader_is_running(true);
    }
    // The console ended while the update still runs.
    EXPECT_TRUE(app.bootloader_is_running());
    app.set_bootloader_is_running(false);
    EXPECT_FALSE(app.bootloader_is_running());
    EXPECT_EQ(changes.count(), 2); // on once, off once
}

} // namespace
