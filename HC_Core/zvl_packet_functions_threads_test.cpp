// Threads that all send their first frame at once load the codec library exactly once and all get
// correct frames.
#include "HC_Core/hc_logging.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

TEST(FirstUse, FromManyThreadsLoadsOnceAndEncodesRight)
{
    use_built_codec_library();
    LogCapture log{getLogger("HC_Core.zvl_packet_functions")};
    constexpr int threads = 8;
    std::vector<QByteArray> frames(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&frames, i] { frames[size_t(i)] = zvl_packet_functions::encode_zvl_packet(1, 2, "1234"); });
    for (auto &t : pool)
        t.join();
    for (const QByteArray &f : frames)
        EXPECT_EQ(f.toHex(), "09313233340201080200");
    const auto infos = log.at(spdlog::level::info);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "IMPORTING HS1 DRIVERS"), 1);
}
