#pragma once
// The serial master arm: a hand-operated arm on a connection of its own whose boards send demand
// packets that the connection server forwards raw to the connection of the paired slave arm. The
// station pairs master and slave, reads the master arm's configuration and writes into its base
// board the mapping from master-arm channels to slave device ids with their scales: the default
// for the slave's product line (autoconfigure) or a mapping the operator saved.
//
// The slave link (the server's forwarding) exists while master, slave and both connections exist,
// stop_passthrough is clear and no stop hold remains; every configuration write and the parameter
// gathering suspend it. The pairing itself is the slave arm's master-arm link.
#include "HC_Core/async_tools.h"
#include "products/base_products.h"
#include "products/hs_product.h"
#include "products/master_arm/ma_devices.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MasterArm : public HSProduct, public MasterArmLink {
    Q_OBJECT
public:
    static const ProductClass &static_class();
    static std::vector<MasterArm *> instances() { return static_class().instances_as<MasterArm>(); }

    static inline const std::vector<int> DEFAULT_DEVICE_IDS{192, 194, 195, 196, 197, 198, 199, 206};
    static inline const QString DEFAULT_MAPPING = QStringLiteral("default");
    // Pauses between passes of the parameter gathering.
    static inline std::chrono::milliseconds RETRY_PERIOD{1000};
    // End-effector velocity factors of the product lines, and the joystick wrist's factors.
    static constexpr double FIRST_LINE_END_EFFECTOR_FACTOR = 6.0;
    static constexpr double OTHER_LINES_END_EFFECTOR_FACTOR = 25.0;
    static constexpr double JOYSTICK_WRIST_VELOCITY_FACTOR = 5.0;
    static constexpr double JOYSTICK_WRIST_POSITION_FACTOR = -1.0;

    // How the master arm asks the connection server to forward; tests replace it.
    struct SlaveLinkOps {
        std::function<void(CommConnection *master, CommConnection *slave)> create;
        std::function<void(CommConnection *master)> remove;
    };
    static SlaveLinkOps &slave_link_ops();

    explicit MasterArm(Ids device_ids = std::nullopt);
    ~MasterArm() override;

    MAEnd *ma_end = nullptr;
    std::vector<MARotate *> ma_rotates;
    MABase *ma_base = nullptr;
    // Handle, the six rotates, base.
    std::vector<Device *> device_list;
    std::map<int, Device *> device_dict() const;
    std::vector<int> device_ids_list() const;

    QString mapping_name = DEFAULT_MAPPING;
    // Why the last save_mapping was refused, for the operator (empty after a success).
    QString last_mapping_error;

    // True while its connection exists and is connected.
    bool connected() const;

    // --- Connection ---
    // Assigning the connection the arm already has only warns. Otherwise the boards follow, the
    // old connection loses the slave link, the new one gets the connected-state callback and the
    // parameters are gathered again; afterwards stop_passthrough is cleared (which re-creates
    // the slave link when a slave is paired).
    void set_connection(CommConnection *connection) override;

    // --- Pairing ---
    // The slave arm: the arm whose master-arm link is this master arm, or null.
    ProductArm *product() const;
    // Pairs the slave arm (or none) through the arm's master-arm link: a previous master arm of
    // that arm (of either kind) loses it, and this master arm's previous slave is released, so an
    // arm has one master arm and a master arm one arm.
    void set_product(ProductArm *product);
    void refresh_slave_connection() override;
    void target_released(MasterArmTarget *target) override;

    bool stop_passthrough() const { return stop_passthrough_; }
    void set_stop_passthrough(bool on);
    // The global stop: the slave link is removed while any hold remains.
    [[nodiscard]] HoldSwitch::Hold hold_stop(std::string holder) override { return stop_holds_.take(std::move(holder)); }
    bool stopped() const override { return stop_holds_.held(); }
    bool global_stop_passthrough() const { return stopped(); }
    bool force_stop() const { return stopped(); }
    // Holds the master arm stopped until its operator pauses it and drives again (its base board
    // reports a pause mode, then another mode) or resume() is called.
    void wait_for_operator() override;
    bool waiting_for_operator() const { return operator_hold_.holding(); }
    Q_INVOKABLE void resume();

    // --- Configuration ---
    void get_master_arm_parameters();
    bool received_all_parameters() const;
    // The end-effector velocity factor of the paired slave's product line; nothing without a
    // slave of a known line.
    std::optional<double> end_effector_factor() const
    {
        const auto facts = slave_facts();
        return facts ? std::optional<double>(facts->end_effector_factor) : std::nullopt;
    }
    // What autoconfigure writes for the paired slave: the line's preset device, pause mode and
    // operating mode and, when the default table holds the slave's class for this master arm's
    // number of functions, the external ids and both scales with the wrist and end-effector
    // factors applied. Nothing without a slave of a known line. The wrist factors follow the
    // first rotate's device type, so the lists are right once the parameters are known.
    struct DefaultConfiguration {
        int preset_device = 0;
        int pause_mode = 0;
        int operating_mode = 0;
        std::optional<std::vector<int>> external_device_ids;
        std::optional<std::vector<double>> position_scale;
        std::optional<std::vector<double>> velocity_scale;
    };
    std::optional<DefaultConfiguration> default_configuration() const;
    void do_autoconfigure();
    // True when every write went through, false when one failed (or the slave is of no known
    // line), nothing when the parameters are not known yet or the table has no default.
    QCoro::Task<std::optional<bool>> autoconfigure();

    void load_mapping(const QString &name);
    // True when the mapping was written completely; false when a file was unusable or a write
    // failed. The default mapping is autoconfigure's result.
    QCoro::Task<std::optional<bool>> async_load_mapping(QString name);
    // (display names, file names) of the serial master arm's mapping files.
    std::pair<QStringList, QStringList> get_current_mappings() const;
    bool save_mapping(const QString &name);

    // --- Product interface ---
    std::vector<int> get_active_device_ids() const override;
    std::optional<int> get_base_device_id() const override;
    std::vector<std::optional<int>> check_device_types() override;
    void set_new_heartbeat_array(const std::vector<int> &packets) override;
    // A master arm is never polled: heartbeat callbacks are kept as permanent ones.
    CallbackId add_heartbeat_callback(int device_id, int packet_id, Callback callback,
                                      double frequency = DEFAULT_HEARTBEAT_FREQUENCY) override;
    void remove_heartbeat_callback(int device_id, int packet_id, CallbackId id) override;
    void clear_parameters();
    void start_runtime_loops();
    void stop_runtime_loops();
    void remove_self() override;

private:
    struct SlaveFacts {
        int preset_device = 0;
        int pause_mode = 0;
        int operating_mode = 0;
        double end_effector_factor = 1.0;
    };
    // The line settings of the paired slave; nothing for a slave of no known line.
    std::optional<SlaveFacts> slave_facts() const;
    void apply_slave_link();
    void remove_slave_link(CommConnection *master);
    void on_connected_changed(bool connected);
    void on_master_mode(int mode);
    QCoro::Task<> gather_parameters(hc::CancellationToken token);
    QCoro::Task<bool> gather_pass();

    std::vector<std::unique_ptr<Device>> owned_;
    QPointer<ProductArm> product_;
    bool stop_passthrough_ = false;
    HoldSwitch stop_holds_{[this](bool) { apply_slave_link(); }};
    HoldSwitch::Hold operator_hold_;
    // While waiting for the operator: the base board reported a pause mode since the wait began.
    bool operator_paused_ = false;
    hc::AsyncLock settings_lock_;
    hc::CallbackToken connected_token_ = 0;
    QPointer<CommConnection> connected_on_;
    hc::CancellationToken gather_token_;
    hc::CancellationToken autoconfigure_token_;
    hc::CancellationToken load_token_;
    bool autoconfigure_running_ = false;
};
