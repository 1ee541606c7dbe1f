#pragma once
// A setup module's (or any panel's) layout drawn alone under Xvfb with its controller, kept with the
// test's pictures. The layout must load without a warning. `before` runs once it is on screen.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"
#include "layout_stage.h"

#include <chrono>
#include <functional>

struct ModulePicture {
    QSize window{640, 420};
    int margin = 16;
    std::chrono::milliseconds settle{LayoutStage::SETTLE};
};

// Any panel's layout file (relative to the build tree) drawn alone with `controller`.
inline void draw_layout_picture(QObject &controller, const QString &layout, const QString &file, ModulePicture how = {},
                                const std::function<void()> &before = {})
{
    LayoutStage stage;
    ASSERT_TRUE(stage.open(how.window));
    const LayoutStage::Place where{QPointF(how.margin, how.margin), qreal(how.window.width() - 2 * how.margin)};
    draw_on_stage(stage, layout, &controller, file, where, before, {}, how.settle);
}

inline void draw_module_picture(ProductSetupModule &module, const QString &file, ModulePicture how = {},
                                const std::function<void()> &before = {})
{
    draw_layout_picture(module, module.layout(), file, how, before);
}
