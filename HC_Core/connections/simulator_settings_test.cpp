/*
 * Checks the settings reader from both sides: lists it must accept, with the values and defaults
 * they give, and lists it must refuse. Accepted settings are also written out and read again, once
 * directly and once through CBOR, and must compare equal.
 */
#include "HC_Core/connections/simulator_settings.h"

#include <QCborArray>
#include <QCborValue>
#include <gtest/gtest.h>

#include <limits>

namespace {

// Gives a braced list the type QVariantList, so that wrapping it in QVariant makes one nested
// value.
QVariantList joint(QVariantList fields) { return fields; }

TEST(SimulatorSettings, NineFieldJointsAndBoardsRoundTrip)
{
    // The first joint has a factory maximum of 30 against a position maximum of 10, so mixing up
    // the two pairs would be noticed.
    const QVariantList params{QVariant(QVariantList{QVariant(joint({1, 1, 0.0, 10.0, 0.0, 30.0, 0.0, 3.0, -3.0})),
                                                    QVariant(joint({3, 0, 1.5708, 3.14159, 0.0, 3.14159, 0.0, 1.0, -1.0}))}),
                              13, 14};
    const auto s = SimulatorSettings::from_params(params);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->joints.size(), 2u);
    EXPECT_EQ(s->joints[0], (SimulatedJointSpec{1, 1, 0.0, 10.0, 0.0, 30.0, 0.0, 3.0, -3.0}));
    EXPECT_EQ(s->joints[1].initial_position, 1.5708);
    EXPECT_EQ(s->base_comms_device_id, 13);
    EXPECT_EQ(s->compute_device_id, 14);
    // Compares whole settings, so a field lost or swapped in writing fails here.
    EXPECT_EQ(SimulatorSettings::from_params(s->to_params()), s);
}

TEST(SimulatorSettings, ShortJointsTakeDefaultsAndBoardsMayBeMissing)
{
    // The base comms id is null and the compute id is left out; both have to read as no board.
    const auto s = SimulatorSettings::from_params({QVariant(QVariantList{QVariant(joint({2, 0, 0.5, 0.0, 0.0}))}),
                                                   QVariant()});
    ASSERT_TRUE(s);
    // The factory limits are copied from the position limits, 0.0 and 0.0, and the velocity limits
    // fall back to 1.0 and -1.0.
    EXPECT_EQ(s->joints.at(0), (SimulatedJointSpec{2, 0, 0.5, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0}));
    EXPECT_FALSE(s->base_comms_device_id);
    EXPECT_FALSE(s->compute_device_id);

    // An empty joint list is valid, unlike an empty parameter list, which is refused below.
    const auto empty = SimulatorSettings::from_params({QVariant(QVariantList{})});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->joints.empty());
}

TEST(SimulatorSettings, ParametersReadTheSameAfterTheInstructionsCborForm)
{
    SimulatorSettings s;
    s.joints = {{1, 1, 0.0, 10.0, 0.0, 30.0, 0.0, 3.0, -3.0}, {2, 0, 0.25, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0}};
    s.compute_device_id = 14;
    // CBOR may hand numbers back as another integer type than the one put in, so the reader must
    // go by value. The missing base comms board has to survive as missing too.
    const QVariantList through_cbor = QCborArray::fromVariantList(s.to_params()).toVariantList();
    EXPECT_EQ(SimulatorSettings::from_params(through_cbor), s);
}

TEST(SimulatorSettings, UnusableParametersAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Wraps one joint as the full joint list, the first parameter.
    const auto one = [](QVariantList j) { return QVariant(QVariantList{QVariant(j)}); };
    struct Case {
        const char *what;
        QVariantList params;
    };
    // Each case breaks one rule and is otherwise usable, so a refusal points to that rule. Six
    // fields, for example, give a factory maximum without its minimum.
    const Case cases[] = {
        {"nothing", {}},
        {"joints not a list", {QVariant(QStringLiteral("joints"))}},
        {"joint not a list", {QVariant(QVariantList{5})}},
        {"six fields", {one({1, 0, 0.0, 1.0, 0.0, 1.0})}},
        {"id 255 is every board", {one({255, 0, 0.0, 1.0, 0.0})}},
        {"negative id", {one({-1, 0, 0.0, 1.0, 0.0})}},
        {"fractional id", {one({1.5, 0, 0.0, 1.0, 0.0})}},
        {"position not a number", {one({1, 0, nan, 1.0, 0.0})}},
        {"position text", {one({1, 0, QStringLiteral("x"), 1.0, 0.0})}},
        {"minimum above maximum", {one({1, 0, 0.0, 0.0, 1.0})}},
        {"velocity minimum above maximum", {one({1, 0, 0.0, 1.0, 0.0, 1.0, 0.0, -1.0, 1.0})}},
        {"two joints with one id", {QVariant(QVariantList{QVariant(joint({1, 0, 0.0, 1.0, 0.0})),
                                                          QVariant(joint({1, 1, 0.0, 1.0, 0.0}))})}},
        {"board id of a joint", {one({13, 0, 0.0, 1.0, 0.0}), 13}},
        {"base comms id unusable", {QVariant(QVariantList{}), QStringLiteral("thirteen")}},
        {"compute and base comms share an id", {QVariant(QVariantList{}), 13, 13}},
        {"too many parameters", {QVariant(QVariantList{}), 13, 14, 15}},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(SimulatorSettings::from_params(c.params)) << c.what;
}

} // namespace
