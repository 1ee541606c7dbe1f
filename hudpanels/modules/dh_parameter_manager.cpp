/*
 * Reads the DH parameters from an arm's boards and turns them into a chain of 3D links that moves
 * with the boards' position packets. A VerifyRequester repeats one read until it is answered or
 * its attempts run out. DHParameterManager starts one for each board and packet, and receive()
 * files the answers in dh_table_; the answer that completes the table triggers build_chain(),
 * which runs once. Callbacks may destroy the object that called them, so liveness is checked again
 * after them. Taking down goes the other way: requests are cancelled, then the position callbacks
 * are removed and the chain leaves the scene.
 */
#include "hudpanels/modules/dh_parameter_manager.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/packetid.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "sequencer/sequencer_clock.h"
#include "visualisation/dh_parameters/dh_parameter_chain.h"
#include "visualisation/scene3d/object3d.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.display_settings");
    return logger;
}

// Null means the built-in timer clock. It is not owned, and it should change only while no
// time-out is armed, because disarm() cancels on whichever clock is current.
sequencer::SequencerClock *g_clock = nullptr;

int pid(PacketID id)
{
    return static_cast<int>(id);
}

// KM_DH_PARAMETERS_0 .. _7 give set 0 .. 7; anything else nothing.
std::optional<int> dh_set_of(int packet_id)
{
    // This relies on the eight ids being consecutive, as request_all_dh_parameters() does when it
    // counts up from the first. The third id gives k = 2.
    const int k = packet_id - pid(PacketID::KM_DH_PARAMETERS_0);
    if (k < 0 || k >= DHParameterManager::SETS)
        return std::nullopt;
    return k;
}

} // namespace

// ---- VerifyRequester ----

sequencer::SequencerClock &VerifyRequester::clock()
{
    // Never destroyed: a time-out still armed at exit must not outlive the loop's timers.
    static auto *timers = new sequencer::TimerSequencerClock;
    return g_clock ? *g_clock : *timers;
}

void VerifyRequester::set_clock(sequencer::SequencerClock *clock)
{
    g_clock = clock;
}

VerifyRequester::VerifyRequester(PacketConnection *connection, int device_id, int packet_id, Callback callback,
                                 int attempts, double timeout, FailCallback fail_callback)
    : connection_(connection), device_id_(device_id), packet_id_(packet_id), callback_(std::move(callback)),
      attempts_(attempts), timeout_(timeout), fail_callback_(std::move(fail_callback)),
      prototype_(std::make_unique<PacketPrototype>(packet_row_spec(static_cast<PacketID>(packet_id))))
{
}

VerifyRequester::~VerifyRequester()
{
    cancel();
}

void VerifyRequester::request()
{
    if (cancelled())
        return;
    // The lambdas hold a weak reference to the flag: it expires when the requester is destroyed
    // and reads false once it is cancelled, so both cases are caught before any member is touched.
    const std::weak_ptr<bool> live = live_;
    // The read stays open as long as the later attempts could take, so an answer to an earlier
    // attempt that comes late still counts.
    const double open_for = timeout_ * (std::max(attempts_, 0) + 1);
    prototype_->request(
        connection_.data(), device_id_,
        [this, live](int device_id, int packet_id, const PacketValue &data) {
            const auto alive = live.lock();
            if (!alive || !*alive)
                return;
            // Set before the callback runs, so that the check after request() and any later
            // time-out can see that nothing more has to be sent.
            answered_ = true;
            disarm();
            // The callback may drop this requester: nothing of it is used afterwards.
            const Callback callback = callback_;
            if (callback)
                callback(device_id, packet_id, data);
        },
        open_for);
    // An answer may have come at once, and its callback may have dropped this requester.
    const auto alive = live.lock();
    // The flag is tested before answered_, which is a member and may be gone along with the
    // requester.
    if (!alive || !*alive || answered_)
        return;
    disarm();
    timer_ = clock().call_later(timeout_, [this, live] {
        const auto alive = live.lock();
        if (!alive || !*alive)
            return;
        // This timer has already fired, so its handle is dropped before a repeat or a failure
        // could try to cancel it.
        timer_.reset();
        timeout_callback();
    });
}

void VerifyRequester::timeout_callback()
{
    if (answered_ || cancelled())
        return;
    // Starting with 2 attempts, the packet is sent up to three times: once at first and once after
    // each of the first two time-outs. The third time-out reports the failure.
    if (attempts_ > 0) {
        std::cout << "timeout_callback(), Request timed out, " << attempts_ << " attempt/s remaining" << std::endl;
        --attempts_;
        request();
        return;
    }
    std::cout << "timeout_callback(), Request Failed, " << std::endl;
    *live_ = false;
    // The fail callback may drop this requester: nothing of it is used afterwards.
    const FailCallback fail = fail_callback_;
    const int device_id = device_id_, packet_id = packet_id_;
    if (fail)
        fail(device_id, packet_id);
}

void VerifyRequester::disarm()
{
    if (timer_) {
        clock().cancel(*timer_);
        timer_.reset();
    }
}

void VerifyRequester::cancel()
{
    *live_ = false;
    disarm();
}

// ---- DHParameterManager ----

DHParameterManager::DHParameterManager(std::vector<int> device_ids, ProductArm &product, QObject *parent)
    : QObject(parent), product_(&product)
{
    // The table is ordered by board id, which later gives the order of the chain, and an id listed
    // twice still makes one entry. The sets start without values.
    for (int id : device_ids)
        dh_table_[id] = Sets{};
}

DHParameterManager::~DHParameterManager()
{
    // Requests are cancelled first, so that no answer can reach receive() while the chain is being
    // taken down.
    cancel_requests();
    remove_dh_parameter_object();
}

void DHParameterManager::request_all_dh_parameters(FailCallback fail_callback)
{
    if (!product_)
        return;
    // A board is asked for its eight sets and its float parameters, nine packets in all, so an arm
    // of five boards makes 45 requesters.
    std::vector<int> packets;
    for (int k = 0; k < SETS; ++k)
        packets.push_back(pid(PacketID::KM_DH_PARAMETERS_0) + k);
    packets.push_back(pid(PacketID::KM_FLOAT_PARAMETERS));
    // The answer callbacks go through this guarded pointer, so an answer that comes after the
    // manager is destroyed is dropped.
    const QPointer<DHParameterManager> self(this);
    for (const auto &[device_id, sets] : dh_table_) {
        for (int packet : packets) {
            requesters_.push_back(std::make_unique<VerifyRequester>(
                product_->connection(), device_id, packet,
                [self](int d, int p, const PacketValue &data) {
                    if (self)
                        self->receive(d, p, data);
                },
                REQUEST_ATTEMPTS, VerifyRequester::DEFAULT_TIMEOUT, fail_callback));
        }
    }
    // Started once all exist: a first answer may complete nothing yet, but a failure may drop the
    // manager, and then no further request starts.
    for (size_t i = 0; i < requesters_.size() && self; ++i)
        requesters_[i]->request();
}

void DHParameterManager::receive(int device_id, int packet_id, const PacketValue &data)
{
    // An unknown board must not gain an entry: its sets would stay empty and complete() would
    // never become true.
    const auto board = dh_table_.find(device_id);
    if (board == dh_table_.end()) {
        logger()->warn("DH parameters of board {}, which is not in the chain, ignored", device_id);
        return;
    }
    const std::vector<double> v = data.to_doubles();
    // Both packet kinds are read up to index 5, so six values are the least that will do; further
    // ones are ignored.
    if (v.size() < 6) {
        logger()->warn("DH parameters of board {} (packet {}) with {} values ignored", device_id, packet_id, v.size());
        return;
    }
    if (const auto k = dh_set_of(packet_id)) {
        DHParameter &set = board->second[size_t(*k)];
        set.d = v[0];
        set.a = v[1];
        set.alpha = v[2];
        set.theta_offset = v[3];
        set.theta_min = v[4];
        set.theta_max = v[5];
    } else if (packet_id == pid(PacketID::KM_FLOAT_PARAMETERS)) {
        // The radius comes once per board and goes to all of its sets, whereas the other six
        // fields come set by set. The two kinds of packet may arrive in either order.
        for (DHParameter &set : board->second)
            set.radius = v[4];
        // The end effector hangs on the highest board.
        if (device_id == dh_table_.rbegin()->first)
            end_effector_length_ = v[5];
    } else {
        return;
    }
    // The flag keeps a repeated answer, which still updates the table, from building a second
    // chain.
    if (!built_ && complete())
        build_chain();
}

// One unfinished set on one board holds back the whole chain. An empty table would count as
// complete, but receive() asks only after it has found a board.
bool DHParameterManager::complete() const
{
    for (const auto &[id, sets] : dh_table_)
        for (const DHParameter &set : sets)
            if (!set.complete())
                return false;
    return true;
}

void DHParameterManager::follow_position(int device_id, std::function<void(const PacketValue &)> fn)
{
    const int packet = pid(PacketID::POSITION);
    // The token is stored with its board and packet because remove_dh_parameter_object() needs all
    // three to take the callback back. The caller makes sure that product_ is not null.
    const hc::CallbackToken token =
        product_->set_permanent_callback(device_id, packet, [fn = std::move(fn)](int, int, const PacketValue &data) { fn(data); });
    callbacks_.push_back({device_id, packet, token});
}

void DHParameterManager::build_chain()
{
    // Set before the product is checked, so the chain gets one try: if the product is gone, later
    // answers do not start another.
    built_ = true;
    if (!product_)
        return;
    const int lowest = dh_table_.begin()->first;
    const bool end_effector = product_->end_effector().has_value();
    DHParameterObject *previous = nullptr;
    // From the highest board (the base) down to the lowest, each board's sets in order.
    for (auto board = dh_table_.rbegin(); board != dh_table_.rend(); ++board) {
        const int device_id = board->first;
        for (const DHParameter &p : board->second) {
            // A skipped set leaves previous as it is, so the next used set hangs on the last link
            // that was really built.
            if (p.unused())
                continue;
            DHParameterObject *link = nullptr;
            if (!previous) {
                // The first used set becomes the base, which this manager owns; the later links
                // are created with the link before them as parent. The optional fields can be
                // dereferenced because the table was complete.
                base_ = std::make_unique<DHParameterObject>(*p.d, *p.a, *p.alpha, *p.theta_offset, *p.theta_min,
                                                            *p.theta_max, *p.radius);
                link = base_.get();
            } else {
                link = new DHParameterObject(*p.d, *p.a, *p.alpha, *p.theta_offset, *p.theta_min, *p.theta_max,
                                             *p.radius, previous);
                previous->add_link(link);
            }
            links_.emplace_back(link);
            // The jaw's board drives the jaw links instead.
            if (*p.theta_min >= 0 && *p.theta_max >= 0 && (device_id != lowest || !end_effector)) {
                // A link follows its board only if both limits are zero or more: 0 and 3.1
                // qualify, -1 and 3.1 do not. The callback may outlast the link, hence the guarded
                // pointer.
                const QPointer<DHParameterObject> follower(link);
                follow_position(device_id, [follower, device_id](const PacketValue &data) {
                    if (follower)
                        follower->position_callback(device_id, pid(PacketID::POSITION), data);
                });
            }
            previous = link;
        }
    }
    if (end_effector && previous) {
        for (auto &jaw : end_effector_links_) {
            // Both jaws hang on the last link of the chain, side by side, since previous does not
            // move on between them.
            jaw = new DHParameterObject(0, JAW_A, 0, 0, 0, JAW_THETA_MAX, 0, previous);
            previous->add_link(jaw);
            links_.push_back(jaw);
        }
        // The pair is copied into the callback, so a position packet never has to reach back into
        // the manager.
        const auto jaws = end_effector_links_;
        follow_position(lowest, [jaws, lowest](const PacketValue &data) {
            const std::vector<double> v = data.to_doubles();
            if (v.empty() || !std::isfinite(v[0]))
                return;
            // A position equal to JAW_ZERO gives angle 0, and one JAW_SCALE above it gives
            // atan(1), about 0.785. The second jaw gets the negative, so the two turn in opposite
            // directions.
            const double angle = std::atan((v[0] - JAW_ZERO) / JAW_SCALE);
            if (jaws[0])
                jaws[0]->position_callback(lowest, pid(PacketID::POSITION), PacketValue::floats({float(angle)}));
            if (jaws[1])
                jaws[1]->position_callback(lowest, pid(PacketID::POSITION), PacketValue::floats({float(-angle)}));
        });
    }
    // Without a visualisation, or with a scene object of another type, the chain stays outside the
    // scene, but chain_built is still emitted.
    if (base_ && product_->visualisation)
        if (auto *model = qobject_cast<scene3d::Object3D *>(product_->visualisation->scene_object()))
            model->add(base_.get());
    emit chain_built();
}

void DHParameterManager::remove_dh_parameter_object()
{
    if (product_)
        for (const Registration &r : callbacks_)
            product_->remove_permanent_callback(r.device_id, r.packet_id, r.token);
    // Emptied even when the product is gone, so that a second call, such as the destructor's, does
    // not hand back the same tokens again.
    callbacks_.clear();
    // The base is only taken out of its holder here; base_ still owns it. It has no holder if it
    // was never added to a model.
    if (base_)
        if (scene3d::Object3D *holder = base_->parent_object())
            holder->remove_object(base_.get());
}

void DHParameterManager::cancel_requests()
{
    // The requesters are silenced but stay in the list, so this does not destroy one whose
    // callback may be running.
    for (auto &r : requesters_)
        r->cancel();
}
