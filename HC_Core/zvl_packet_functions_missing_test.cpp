// Without its codec library the station must say so plainly and send nothing, not crash.
#include "HC_Core/zvl_packet_functions.h"

#include "HC_Core/hc_logging.h"
#include "log_capture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zvl_packet_functions;

TEST(MissingLibrary, EncodeAndParseGiveEmptyResultsAndTheLoadErrorNamesThePath)
{
    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // outlive it. The application object is needed for default_library_path() to give a path at
    // all.
    int argc = 1;
    char name[] = "zvl_packet_functions_missing_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LogCapture log{getLogger("HC_Core.zvl_packet_functions")};

    // The program's folder holds no HC_Core/hs1_drivers/lib here.
    const QString expected = default_library_path();
    ASSERT_TRUE(expected.startsWith(QCoreApplication::applicationDirPath()));

    EXPECT_TRUE(encode_zvl_packet(1, 2, "1234").isEmpty());
    // These bytes are a well-formed frame, so the empty result comes from the missing library and
    // not from the input.
    EXPECT_EQ(parse_zvl_packet(QByteArray::fromHex("093132333402010802")), ZvlPacket{});
    EXPECT_FALSE(library_loaded());

    const auto errors = log.at(spdlog::level::err);
    // Three calls needed the library, but the load is tried once per process and so logs one
    // error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(expected.toStdString()), std::string::npos) << errors[0];
    const auto infos = log.at(spdlog::level::info);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "IMPORTING HS1 DRIVERS"), infos.end());
}
