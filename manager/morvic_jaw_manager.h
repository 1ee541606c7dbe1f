#pragma once
// The jaw of a second- or third-line arm. The jaw joint (the arm's first joint) reports the model
// number of the fitted jaw in its first link attachment; together with the joint's mechanical
// version it names the end effector the arm draws and drives. The operator's choice of jaw writes
// the jaw's default position limits and its model number, then flash-saves the joint, with the
// arm's controls held off for the whole exchange.
#include "products/line_managers.h"

#include <QPointer>

#include <array>
#include <optional>
#include <string>
#include <vector>

class Device;
class HSProduct;
class Joint;
class ProductMorvicArm;

class MorvicJawManager : public line_managers::JawManager {
public:
    using Version = std::vector<int>;
    static inline const Version MIN_SOFTWARE_VERSION{1, 0, 4};
    static inline const Version LATEST_TUPLE_MECH_VER{0, 1, 2};
    // Flash save of the jaw joint after a choice.
    static constexpr double SAVE_TIMEOUT_S = 0.6;
    static constexpr int SAVE_ATTEMPTS = 4;
    static constexpr double SAVE_WAIT_S = 3.0;

    explicit MorvicJawManager(ProductMorvicArm &arm);
    ~MorvicJawManager() override;
    MorvicJawManager(const MorvicJawManager &) = delete;
    MorvicJawManager &operator=(const MorvicJawManager &) = delete;

    Device &jaw() const { return jaw_; }

    // Follows the jaw's model number once its software, mechanical version and first link
    // attachment are known (software 1.0.4 or later).
    void update_end_effector();
    void set_end_effector(EndEffectors type) override;
    QCoro::Task<std::optional<QString>> write_end_effector(EndEffectors type, hc::CancellationToken cancel) override;
    // Nothing when the jaw confirmed every step (limits, model number, flash save), else what failed.
    QCoro::Task<std::optional<QString>> async_set_end_effector(EndEffectors type, hc::CancellationToken cancel = {});
    void set_default_limits(EndEffectors type, std::function<void()> recheck) override;
    QCoro::Task<Limits> get_jaw_limits(EndEffectors type) override;

    // --- The tables ---
    // The end effector of a model number on a jaw of that mechanical version; none for an
    // unknown model.
    static std::optional<EndEffectors> end_effector_for_model(int model, const Version &mechanical_version);
    // The model number written for a type the operator may choose; none for any other type.
    static std::optional<int> model_number_for(EndEffectors type);
    // The default (maximum, minimum) of version-10 or latest jaws; none for a type without.
    static Limits default_limits(EndEffectors type, bool latest);
    // Every part 0..9, or exactly (0, 0, 10).
    static bool is_valid_mech_version(const Version &version);
    static bool is_tuple_v10(const Version &version);
    static bool is_tuple_latest_ver(const Version &version);
    // a < b, part by part (a missing part counts as 0).
    static bool version_less(const std::vector<double> &a, const Version &b);

    // Every second- and third-line arm made from now on gets this manager.
    static void install();
    static void uninstall();

private:
    Joint *joint() const;
    std::optional<Version> mechanical_version() const;
    QCoro::Task<bool> write_model_number(int model);

    ProductMorvicArm &arm_;
    Device &jaw_;
    std::array<std::pair<std::string, hc::CallbackToken>, 3> binds_{};
    // Set while the manager lives: a choice still running when the arm goes stops at its next step.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
