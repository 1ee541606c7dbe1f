#pragma once
// The joint-limit bars of an arm model: on every joint a min/max bar that shows the soft position
// limits inside the factory limits and the joint's position, and writes (and flash-saves) a new
// limit when the operator releases an end of the bar. A circular bar works in degrees, a linear
// one in the joint's own units (millimetres).
#include "HC_Core/async_tools.h"
#include "products/arm_display.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class Device;
class Joint;
class ObjectLibrary;
class ProductArm;
class VisArm;
class VisWidget;
namespace scene3d {
class MinMaxBar;
}

class JointLimiter : public QObject {
    Q_OBJECT
public:
    // A factory range narrower than this (one degree, in the joint's units) shows no bar.
    static constexpr double MIN_FACTORY_RANGE = 0.017453292519943295;

    JointLimiter(Device &device, VisArm *visualisation, nlohmann::json settings, int index, ObjectLibrary *library);
    ~JointLimiter() override;

    Device &device;
    Joint &joint;
    const nlohmann::json settings;
    const int index;

    bool circular() const;
    bool show() const { return show_; }
    void set_show(bool on);
    scene3d::MinMaxBar *bar() const { return bar_.get(); }
    bool bar_shown() const;

    // The writes a released end starts (tests wait for them).
    QCoro::Task<bool> write_limit(bool max, double bar_value);

signals:
    // A limit write ended (success or not).
    void limit_written(bool ok);

private:
    void update();
    void update_position();
    void take_bar_off();
    void read_limits();
    void follow(bool on);

    QPointer<VisArm> visualisation_;
    ObjectLibrary *library_;
    bool show_ = false;
    bool reading_ = false;
    std::unique_ptr<scene3d::MinMaxBar> bar_;
    std::vector<std::pair<class ObservableBase *, hc::CallbackToken>> follows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class JointLimitVisualisation : public arm_display::JointLimitDisplay {
public:
    JointLimitVisualisation(ProductArm &product, const nlohmann::json &section, VisArm *visualisation,
                            ObjectLibrary *library);
    ~JointLimitVisualisation() override;

    void show_joint_limits() override;
    void hide_joint_limits() override;
    void remove() override { hide_joint_limits(); }
    const std::vector<std::unique_ptr<JointLimiter>> &limiters() const { return limiters_; }

    // Every arm made from now on gets its bars in `view`'s scene.
    static void install(VisWidget *view);
    static void uninstall();

private:
    std::vector<std::unique_ptr<JointLimiter>> limiters_;
};
