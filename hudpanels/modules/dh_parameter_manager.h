#pragma once
// A first-line kinematics arm's Denavit-Hartenberg chain as the arm reports it: every board's
// eight DH sets and its KM float parameters are read with retries, and once every set is known
// the chain of DHParameterObjects is hung on the arm's model, each link that follows a joint
// turned by that joint's POSITION.
//
// The manager owns its requests: when it goes (the view switched off, another arm, the page
// closed) every request is cancelled with it, so no time-out fires into it and a reply that comes
// late is ignored.
#include "HC_Core/async_tools.h"
#include "HC_Core/enums/packet_value.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class DHParameterObject;
class PacketConnection;
class PacketPrototype;
class ProductArm;
namespace sequencer {
class SequencerClock;
}

// One link's values as the board sent them; each is missing until it came.
struct DHParameter {
    std::optional<double> d, a, alpha, theta_offset, theta_min, theta_max, radius;

    bool complete() const { return d && a && alpha && theta_offset && theta_min && theta_max && radius; }
    // A set of six zeros names no link.
    bool unused() const
    {
        return *d == 0 && *a == 0 && *alpha == 0 && *theta_offset == 0 && *theta_min == 0 && *theta_max == 0;
    }
};

// One packet read with retries: a read, and when no answer came within the time-out another,
// until the attempts are used up; then the fail callback.
class VerifyRequester {
public:
    using Callback = std::function<void(int device_id, int packet_id, const PacketValue &data)>;
    using FailCallback = std::function<void(int device_id, int packet_id)>;

    static constexpr int DEFAULT_ATTEMPTS = 3;
    static constexpr double DEFAULT_TIMEOUT = 0.2; // seconds

    // What the time-outs run on: the event loop's timers, unless a test installs a clock it moves
    // by hand (null puts the timers back).
    static sequencer::SequencerClock &clock();
    static void set_clock(sequencer::SequencerClock *clock);

    VerifyRequester(PacketConnection *connection, int device_id, int packet_id, Callback callback,
                    int attempts = DEFAULT_ATTEMPTS, double timeout = DEFAULT_TIMEOUT, FailCallback fail_callback = {});
    ~VerifyRequester();
    VerifyRequester(const VerifyRequester &) = delete;
    VerifyRequester &operator=(const VerifyRequester &) = delete;

    // Sends a read of the packet and arms the time-out.
    void request();
    // No more reads, the time-out disarmed, and every reply still to come ignored.
    void cancel();

    int device_id() const { return device_id_; }
    int packet_id() const { return packet_id_; }
    int attempts_left() const { return attempts_; }
    bool answered() const { return answered_; }
    bool cancelled() const { return !*live_; }

private:
    void timeout_callback();
    void disarm();

    QPointer<PacketConnection> connection_;
    const int device_id_;
    const int packet_id_;
    Callback callback_;
    int attempts_;
    const double timeout_;
    FailCallback fail_callback_;
    std::unique_ptr<PacketPrototype> prototype_;
    // Read by the replies and the time-out, which may come after this requester is gone.
    std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
    std::optional<std::uint64_t> timer_;
    bool answered_ = false;
};

class DHParameterManager : public QObject {
    Q_OBJECT
public:
    static constexpr int SETS = 8;
    static constexpr int REQUEST_ATTEMPTS = 6;
    // The jaw links: DH values, and how a jaw POSITION opens them.
    static constexpr double JAW_A = 90, JAW_THETA_MAX = 1.5;
    static constexpr double JAW_ZERO = 0.55, JAW_SCALE = 15.0;
    using Sets = std::array<DHParameter, SETS>;
    using FailCallback = VerifyRequester::FailCallback;

    DHParameterManager(std::vector<int> device_ids, ProductArm &product, QObject *parent = nullptr);
    // Cancels every request and takes the chain off the arm.
    ~DHParameterManager() override;

    // For every board: its eight DH sets and its KM float parameters, all asked at once.
    void request_all_dh_parameters(FailCallback fail_callback);
    // A reply: DH sets and float parameters of the manager's boards are kept, anything else (other
    // boards, fewer than six values) ignored; the chain is built once every set is complete.
    void receive(int device_id, int packet_id, const PacketValue &data);
    // Every callback the chain set is removed and the chain taken off the arm's model.
    void remove_dh_parameter_object();
    // Every request stops; replies still to come are ignored.
    void cancel_requests();

    const std::map<int, Sets> &dh_table() const { return dh_table_; }
    std::optional<double> end_effector_length() const { return end_effector_length_; }
    DHParameterObject *base_object() const { return base_.get(); }
    // The links in chain order (jaw links last), as built.
    const std::vector<QPointer<DHParameterObject>> &links() const { return links_; }
    ProductArm *product() const { return product_.data(); }
    const std::vector<std::unique_ptr<VerifyRequester>> &requesters() const { return requesters_; }
    size_t callback_count() const { return callbacks_.size(); }

signals:
    void chain_built();

private:
    struct Registration {
        int device_id;
        int packet_id;
        hc::CallbackToken token;
    };
    bool complete() const;
    void build_chain();
    void follow_position(int device_id, std::function<void(const PacketValue &)> fn);

    std::map<int, Sets> dh_table_;
    QPointer<ProductArm> product_;
    std::vector<std::unique_ptr<VerifyRequester>> requesters_;
    std::vector<Registration> callbacks_;
    std::unique_ptr<DHParameterObject> base_;
    std::vector<QPointer<DHParameterObject>> links_;
    std::array<QPointer<DHParameterObject>, 2> end_effector_links_;
    std::optional<double> end_effector_length_;
    bool built_ = false;
};
