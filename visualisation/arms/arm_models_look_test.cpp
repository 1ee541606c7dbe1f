// Every arm of the table, and every end effector on an arm that carries it, drawn in the main view
// under the test display: the model must cover the view's centre. The pictures are kept in
// test_artifacts/ to be looked at.
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/end_effectors.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"

#include "product_class_test_fixture.h"
#include "vis_scene_fixture.h"

#include "products/base_products.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace {

struct Shot {
    QString product;
    std::optional<EndEffectors> end_effector;
};

QString line_of(const QString &product)
{
    if (product.startsWith("ProductVelto"))
        return "velto";
    if (product.startsWith("ProductMorvic"))
        return "morvic";
    if (product.startsWith("ProductZezuzov"))
        return "hx";
    return "hn";
}

QString line_of_effector(const arm_tables::EffectorEntry &e)
{
    return e.urdf.startsWith("velto") ? "velto" : e.urdf.startsWith("HX") ? "hx" : "morvic";
}

// One shot per arm row, each jaw arm carrying an end effector of its line in turn; the end
// effectors left over go on the line's largest arm.
std::vector<Shot> shots()
{
    std::map<QString, std::deque<EndEffectors>> pending;
    for (const auto &[ee, entry] : arm_tables::EFFECTOR_TABLE())
        pending[line_of_effector(entry)].push_back(ee);
    std::vector<Shot> out;
    for (const auto &[product, entry] : arm_tables::ARM_TABLE()) {
        const bool jaw = std::any_of(entry.joints.begin(), entry.joints.end(),
                                     [](const auto &j) { return j.second.kind == arm_tables::ARROW::EFFECTOR; });
        auto &queue = pending[line_of(product)];
        if (jaw && !queue.empty()) {
            out.push_back({product, queue.front()});
            queue.push_back(queue.front());
            queue.pop_front();
        } else {
            out.push_back({product, std::nullopt});
        }
    }
    // Those not yet shown (the queues turned round once per jaw arm).
    std::set<EndEffectors> shown;
    for (const auto &s : out)
        if (s.end_effector)
            shown.insert(*s.end_effector);
    const std::map<QString, QString> largest{{"velto", "ProductVelto5"}, {"morvic", "ProductMorvic7"}, {"hx", "ProductZezuzovI7"}};
    for (const auto &[ee, entry] : arm_tables::EFFECTOR_TABLE())
        if (!shown.count(ee))
            out.push_back({largest.at(line_of_effector(entry)), ee});
    return out;
}

struct ArmLookTest : VisSceneFixture, ProductClassTest {
    void SetUp() override
    {
        ProductClassTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(main_view);
        if (model)
            model->setVisible(false);
        view = add_viewport(QStringLiteral("look"), QRectF(0, 0, 1000, 700));
        view->orbit()->set_smooth(false);
    }
    void TearDown() override
    {
        ProductClassTest::TearDown();
        vis_arms::uninstall_arm_models();
    }

    // Pixels within 120 px of the centre that differ from the corner's colour.
    int model_pixels_near_centre(const QImage &image) const
    {
        const QRgb background = image.pixel(5, 5);
        int n = 0;
        const QPoint c = image.rect().center();
        for (int y = c.y() - 120; y < c.y() + 120; y += 2)
            for (int x = c.x() - 120; x < c.x() + 120; x += 2)
                n += image.pixel(x, y) != background;
        return n;
    }

    ViewportWidget *view = nullptr;
};

TEST_F(ArmLookTest, EveryArmAndEndEffectorIsDrawnAtTheViewsCentre)
{
    for (const Shot &shot : shots()) {
        ProductArm &arm = make(shot.product, link.get());
        arm.set_end_effector(shot.end_effector);
        const bool small = shot.product.startsWith("ProductVelto");
        view->orbit()->set_view({small ? 0.45 : 1.1, -0.6, 0.35, QVector3D(small ? 0.08f : 0.2f, 0, small ? 0.08f : 0.3f)});
        ASSERT_TRUE(draw());
        ASSERT_TRUE(draw());
        const QImage image = window.grabWindow();
        QString name = shot.product;
        if (shot.end_effector)
            name += "_" + arm_tables::effector_entry_for(*shot.end_effector)->name;
        image.save(test_artifact("arm_" + name + ".png"));
        EXPECT_GT(model_pixels_near_centre(image), 500) << name.toStdString();
        arm.remove_self();
        products.pop_back();
    }
}

TEST_F(ArmLookTest, JointArrowsAndTemperatureRingsAreDrawnOnTheArm)
{
    for (const char *overlay : {"arrows", "rings"}) {
        ProductArm &arm = make("ProductMorvic5", link.get());
        arm.set_end_effector(EndEffectors::MORVIC_GRIPPER);
        auto &vis = dynamic_cast<VisArm &>(*arm.visualisation);
        if (QLatin1String(overlay) == QLatin1String("arrows")) {
            vis.show_joint_arrows();
        } else {
            vis.change_joint_indicators("Temperature", false);
            double value = 15;
            for (const auto &[name, controller] : vis.arm_controller()->joint_controllers())
                controller->set_joint_indicator_value(value += 15);
        }
        view->orbit()->set_view({0.9, -0.9, 0.3, QVector3D(0.2f, 0, 0.35f)});
        ASSERT_TRUE(draw());
        ASSERT_TRUE(draw());
        const QImage image = window.grabWindow();
        image.save(test_artifact(QStringLiteral("arm_ProductMorvic5_%1.png").arg(QLatin1String(overlay))));
        // The overlays' own colours: the arrows' joint colours, the rings' orange arc.
        int coloured = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                coloured += c.hsvSaturationF() > 0.6 && c.valueF() > 0.5;
            }
        EXPECT_GT(coloured, 200) << overlay;
        arm.remove_self();
        products.pop_back();
    }
}

} // namespace
