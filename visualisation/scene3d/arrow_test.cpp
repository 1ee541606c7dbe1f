/*
 * Checks the direction, tip position and colour of each triad arrow in scene coordinates, through
 * the whole node chain.
 */
#include "arrow.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

using namespace scene3d;

namespace {

TEST(AxisTriad, EachArrowPointsAlongItsAxisInItsColourAndEndsAtTheLength)
{
    qt_test_app();
    Object3D root;
    auto *triad = new AxisTriad(0.05, &root);
    // An offset that differs per axis exposes swapped coordinates, which a triad at the origin
    // would hide.
    triad->set_position(1, 2, 3);
    for (int axis = 0; axis < 3; ++axis) {
        auto *arrow = triad->arrow(axis);
        // The comparisons convert to 1 or 0, giving the unit vector of the axis, such as (0, 1, 0)
        // for axis 1.
        QVector3D along(axis == 0, axis == 1, axis == 2);
        EXPECT_NEAR((arrow->mapDirectionToScene({0, 0, 1}) - along).length(), 0, 1e-6) << axis;
        // The head's tip is `length` out along the axis.
        const auto tip = arrow->head()->mapPositionToScene({0, 0, arrow->head()->geometry()->mesh_maximum().z()});
        EXPECT_NEAR((tip - (QVector3D(1, 2, 3) + along * 0.05f)).length(), 0, 1e-6) << axis;
        EXPECT_EQ(arrow->get_material()->color, axis_colour(axis));
    }
}

} // namespace
