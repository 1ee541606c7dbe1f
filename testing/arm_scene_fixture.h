#pragma once
// The arm-product fixture with a real 3D scene: arms made by the test get their real models in the
// scene's main view (drawn under Xvfb once a test adds a viewport and shows the window).
#include "arm_product_fixture.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "vis_scene_fixture.h"

#include <memory>

class ArmSceneTest : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        scene = std::make_unique<VisSceneFixture>();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
    }
    void TearDown() override
    {
        ArmProductTest::TearDown();
        vis_arms::uninstall_arm_models();
        scene.reset();
    }

    std::unique_ptr<VisSceneFixture> scene;
};
