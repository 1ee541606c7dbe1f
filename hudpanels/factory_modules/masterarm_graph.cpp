/*
 * Runs a factory panel that graphs one master arm, shows its mode and preset messages, and edits
 * two tables stored on its base. Graphs are bound and packet callbacks registered only while the
 * panel is shown, so choosing an arm, showing and hiding all pass through the same bind and
 * register steps. Demand packets are split and fed to two graphs; mode and preset packets go to
 * the indicators. Table edits change local copies, and a write counts as saved only after the base
 * returns the same values. Coroutines test a shared alive flag after waiting, because the object
 * may have been destroyed meanwhile.
 */
#include "hudpanels/factory_modules/masterarm_graph.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/modules/panel_base/device_write_transaction.h"
#include "products/master_arm/master_arm.h"
#include "zvstyle_v3/parametergraph/packetgraph.h"
#include "zvstyle_v3/zvstyle.h"

#include <cmath>

namespace {

const auto &log()
{
    // Created on first use, so it does not depend on the order in which static objects of
    // different files are set up.
    static const auto logger = getLogger("hudpanels.factory_modules.masterarmgraph");
    return logger;
}

constexpr int pid(PacketID id) { return int(id); }

QString mode_name(int mode)
{
    // The number comes from a device and may match no enumerator; then there is no name and
    // UNKNOWN is shown. The length is passed along because the name need not end in a null
    // character.
    const auto name = enum_name(Mode(mode));
    return name ? QString::fromLatin1(name->data(), int(name->size())) : QStringLiteral("UNKNOWN");
}

const QColor RED{255, 0, 0};
const QColor GREEN{0, 255, 0};
const QColor ORANGE{255, 165, 0};

// The modes that send_mode also stores as the default operating mode. POSITION_PRESET is not among
// them, although on_mode shows it as unpaused.
bool is_control_mode(int mode)
{
    for (Mode m : {Mode::POSITION_CONTROL, Mode::RELATIVE_POSITION_CONTROL, Mode::VELOCITY_CONTROL,
                   Mode::INDEXED_POSITION_CONTROL, Mode::POSITION_VELOCITY_CONTROL})
        if (mode == int(m))
            return true;
    return false;
}

// A task nobody waits for: its failure is logged, never thrown into the loop.
template <typename T>
QCoro::Task<> logged(QCoro::Task<T> task, const char *what)
{
    try {
        // The task was taken by value, so this coroutine's frame keeps it alive until it ends.
        // `what` is only a pointer and must last as long; the callers pass string literals.
        co_await std::move(task);
    } catch (const std::exception &e) {
        log()->error("{} failed: {}", what, e.what());
    }
}

} // namespace

// ---- IndicatorStatus ----

IndicatorStatus::IndicatorStatus(QString standing, QObject *parent) : QObject(parent)
{
    // Set before the signal is connected, so the starting text does not raise changed().
    status_.set_standing(standing);
    connect(&status_, &TransientStatus::text_changed, this, &IndicatorStatus::changed);
}

void IndicatorStatus::show(const QString &text, const QColor &colour)
{
    // The colour is set before the text, because show() can raise changed() through text_changed
    // and a listener would then read the old colour. The emit at the end covers a new colour with
    // an unchanged text.
    colour_ = colour;
    status_.show(text, TransientStatus::DEFAULT_SHOWN);
    emit changed();
}

void IndicatorStatus::reset()
{
    // Goes back to the standing text by showing it like a message, with MIN_SHOWN as its time
    // instead of DEFAULT_SHOWN.
    status_.show(status_.standing(), TransientStatus::MIN_SHOWN);
    colour_ = Qt::transparent;
    emit changed();
}

// ---- MasterArmGraph ----

MasterArmGraph::MasterArmGraph(QObject *parent)
    : QObject(parent), pause_(new IndicatorStatus(QStringLiteral("Mode: None"), this)),
      preset_go_(new IndicatorStatus(QStringLiteral("POS PRESET GO: None"), this)),
      preset_capture_(new IndicatorStatus(QStringLiteral("POS PRESET CAP: None"), this))
{
    // This order fixes the index of each graph: 0 velocity, 1 relative position, 2 indexed
    // position, 3 position. The graph accessors below use these numbers, so both must change
    // together.
    const std::array<PacketID, 4> packets{PacketID::VELOCITY, PacketID::RELATIVE_POSITION, PacketID::INDEXED_POSITION,
                                          PacketID::POSITION};
    for (size_t i = 0; i < packets.size(); ++i) {
        auto *graph = new PacketGraph(this);
        // Only the relative position graph integrates its input; the other three plot values as
        // they arrive.
        graph->integrate_input = packets[i] == PacketID::RELATIVE_POSITION;
        const auto name = enum_name(packets[i]);
        graph->set_packet(int(packets[i]), QString::fromLatin1(name->data(), int(name->size())));
        graphs_[i] = graph;
    }
    // After its layout: the first master arm, if there is one.
    const auto arms = MasterArm::instances();
    // With no arm present nothing is chosen here, and shown() tries again.
    if (!arms.empty())
        choose(arms.front());
}

// Clears the alive flag first. Running coroutines hold their own copy of its handle, so they can
// still read it after this object is gone and stop before touching a member.
MasterArmGraph::~MasterArmGraph()
{
    *alive_ = false;
    remove_callbacks();
    for (PacketGraph *g : graphs_)
        g->remove_graph();
}

QObject *MasterArmGraph::velocity_graph_object() const { return graphs_[0]; }
QObject *MasterArmGraph::relative_position_graph_object() const { return graphs_[1]; }
QObject *MasterArmGraph::indexed_position_graph_object() const { return graphs_[2]; }
QObject *MasterArmGraph::position_graph_object() const { return graphs_[3]; }

QStringList MasterArmGraph::master_arm_names() const
{
    QStringList names;
    // The instance list can still hold arms marked as removed, so they are filtered out here and
    // again when choosing by name.
    for (MasterArm *arm : MasterArm::instances())
        if (!arm->removed())
            names << arm->product_name();
    return names;
}

MasterArm *MasterArmGraph::master_arm() const { return arm_.data(); }

QString MasterArmGraph::master_arm_name() const { return arm_ ? arm_->product_name() : QString(); }

void MasterArmGraph::choose_master_arm(const QString &name)
{
    // The first arm that fits wins if two share a name. A name that fits none clears the choice
    // instead of keeping the old arm.
    for (MasterArm *arm : MasterArm::instances())
        if (!arm->removed() && arm->product_name() == name) {
            choose(arm);
            return;
        }
    choose(nullptr);
}

void MasterArmGraph::choose(MasterArm *arm)
{
    // Choosing the same arm again changes nothing, but null always goes on. When the arm is
    // destroyed arm_ has already become null, and the cleanup and arm_changed below must still
    // happen.
    if (arm == arm_ && arm)
        return;
    remove_callbacks();
    // Without this, the later destruction of an arm that was chosen earlier would clear the
    // current choice.
    if (arm_)
        disconnect(arm_, nullptr, this, nullptr);
    arm_ = arm;
    if (arm) {
        // A removed arm is let go: none chosen, nothing left on it.
        connect(arm, &QObject::destroyed, this, [this] {
            // The arm is being destroyed, so the tokens are forgotten without calling it. With
            // both fields empty, remove_callbacks inside choose() has nothing left to do.
            tokens_.clear();
            registered_on_.clear();
            choose(nullptr);
        });
    }
    // Demands are stored by device id, and another arm may use the same ids, so values of the
    // previous arm must not remain.
    last_demand_.clear();
    bind_graphs();
    if (shown_)
        register_callbacks();
    emit arm_changed();
}

void MasterArmGraph::bind_graphs()
{
    // Bound only while shown: a hidden panel keeps nothing on any arm.
    MasterArm *target = shown_ ? arm_.data() : nullptr;
    // A graph is bound again when its product differs, or when the product is the same but the
    // graph has no callbacks left on it. Graphs that are already in order are left alone.
    for (PacketGraph *g : graphs_)
        if (g->product() != target || (target && g->registered_callbacks() == 0))
            g->set_new_product(target);
}

void MasterArmGraph::shown()
{
    shown_ = true;
    // The arm may have been removed while the panel was hidden, or none existed at construction.
    // shown_ is already true here, so choosing one binds and registers at once.
    if (!arm_ || arm_->removed()) {
        const auto names = master_arm_names();
        choose_master_arm(names.isEmpty() ? QString() : names.front());
    }
    bind_graphs();
    // Undoes the pause that closed() sets; hidden() alone does not pause the graphs.
    for (PacketGraph *g : graphs_)
        g->set_pause_graph(false);
    register_callbacks();
    // Messages run out by time and not by an event, so they are checked every 100 ms while the
    // panel is shown.
    indicator_poll_.start(std::chrono::milliseconds(100), [this] { check_indicators(); });
    emit arms_changed();
}

void MasterArmGraph::hidden()
{
    // Must be cleared before bind_graphs, which reads it to decide that the graphs get no product.
    shown_ = false;
    remove_callbacks();
    bind_graphs();
    indicator_poll_.stop();
}

void MasterArmGraph::closed()
{
    for (PacketGraph *g : graphs_)
        g->set_pause_graph(true);
    hidden();
}

void MasterArmGraph::register_callbacks()
{
    // Starting from none lets this be called repeatedly, as choose() and shown() do in turn,
    // without a packet being handled twice.
    remove_callbacks();
    MasterArm *arm = arm_.data();
    if (!arm || arm->removed())
        return;
    // The callbacks hold this guarded pointer instead of `this`, so one that runs after the graph
    // is destroyed does nothing.
    const QPointer<MasterArmGraph> self(this);
    // The ids are those active at this moment. A device that becomes active later has no demand
    // callback until the callbacks are registered again.
    for (int id : arm->get_active_device_ids()) {
        const auto token = arm->set_permanent_callback(id, pid(PacketID::POSITION_VELOCITY_DEMAND),
                                                       [self](int d, int, const PacketValue &v) {
                                                           if (self)
                                                               self->on_demand(d, v);
                                                       });
        tokens_.push_back({id, pid(PacketID::POSITION_VELOCITY_DEMAND), token});
    }
    // The mode is followed on the base alone, while the preset packets below are taken from every
    // device id.
    tokens_.push_back({BASE, pid(PacketID::MODE), arm->set_permanent_callback(BASE, pid(PacketID::MODE),
                                                                              [self](int, int, const PacketValue &v) {
                                                                                  const auto values = v.to_doubles();
                                                                                  if (self && !values.empty())
                                                                                      self->on_mode(int(values.front()));
                                                                              })});
    for (PacketID p : {PacketID::POS_PRESET_GO, PacketID::POS_PRESET_CAPTURE})
        tokens_.push_back({ALL, pid(p), arm->set_permanent_callback(ALL, pid(p), [self](int d, int packet, const PacketValue &v) {
                               if (self)
                                   self->on_preset(d, packet, v);
                           })});
    // Remembers which arm holds the tokens, so that removal goes to that arm whatever arm_ points
    // to by then.
    registered_on_ = arm;
}

void MasterArmGraph::remove_callbacks()
{
    // If that arm no longer exists, the tokens are just dropped.
    if (registered_on_)
        for (const Token &t : tokens_)
            registered_on_->remove_permanent_callback(t.device_id, t.packet_id, t.id);
    tokens_.clear();
    registered_on_.clear();
}

void MasterArmGraph::set_clock(std::function<TransientStatus::Clock::time_point()> clock)
{
    for (IndicatorStatus *s : {pause_, preset_go_, preset_capture_})
        s->status().clock = clock;
}

void MasterArmGraph::check_indicators()
{
    for (IndicatorStatus *s : {pause_, preset_go_, preset_capture_}) {
        // check() may end a message. Comparing the state before and after raises changed() once,
        // at the moment the message runs out, and not on every poll.
        const bool was = s->status().transient();
        s->status().check();
        if (was && !s->status().transient())
            emit s->changed();
    }
}

std::optional<std::pair<double, double>> MasterArmGraph::last_demand(int device_id) const
{
    // Empty until the device has sent a demand since the current arm was chosen.
    const auto it = last_demand_.find(device_id);
    if (it == last_demand_.end())
        return std::nullopt;
    return it->second;
}

void MasterArmGraph::on_demand(int device_id, const PacketValue &value)
{
    const auto values = value.to_doubles();
    // A demand carries the position first and the velocity second; a shorter packet is ignored
    // whole.
    if (values.size() < 2)
        return;
    last_demand_[device_id] = {values[0], values[1]};
    // One packet feeds two graphs under the ids they listen for. A demand of {1.5, 0.25} reaches
    // the indexed position graph as 1.5 and the velocity graph as 0.25.
    indexed_position_graph()->packet_callback(device_id, pid(PacketID::INDEXED_POSITION),
                                              PacketValue::floats({float(values[0])}));
    velocity_graph()->packet_callback(device_id, pid(PacketID::VELOCITY), PacketValue::floats({float(values[1])}));
}

void MasterArmGraph::on_mode(int mode)
{
    const QString shown = mode_name(mode) + QStringLiteral(": ") + QString::number(mode);
    // POSITION_HOLD is what counts as paused. The control modes and POSITION_PRESET count as
    // unpaused, and everything else, STANDBY and FACTORY included, is shown as unexpected.
    if (mode == int(Mode::POSITION_HOLD)) {
        pause_->show(QStringLiteral("Paused: ") + shown, RED);
    } else if (mode == int(Mode::VELOCITY_CONTROL) || mode == int(Mode::POSITION_CONTROL) ||
               mode == int(Mode::RELATIVE_POSITION_CONTROL) || mode == int(Mode::INDEXED_POSITION_CONTROL) ||
               mode == int(Mode::POSITION_VELOCITY_CONTROL) || mode == int(Mode::POSITION_PRESET)) {
        pause_->show(QStringLiteral("Unpaused: ") + shown, GREEN);
    } else {
        pause_->show(QStringLiteral("Unexpected Mode: ") + shown, ORANGE);
    }
    // Leaving preset mode ends the "go" message. The capture message is not tied to the mode and
    // runs out by itself.
    if (mode != int(Mode::POSITION_PRESET))
        preset_go_->reset();
}

void MasterArmGraph::on_preset(int device_id, int packet_id, const PacketValue &value)
{
    const auto values = value.to_doubles();
    // The index arrives as a double and is printed as a whole number: device 3 with 2.0 gives
    // "DEV_ID: 3, IDX: 2". A packet without values shows "?".
    const QString index = values.empty() ? QStringLiteral("?") : QString::number(qint64(values.front()));
    const QString body = QStringLiteral("DEV_ID: %1, IDX: %2").arg(device_id).arg(index);
    if (packet_id == pid(PacketID::POS_PRESET_GO))
        preset_go_->show(QStringLiteral("POS PRESET GO: ") + body, ORANGE);
    else
        preset_capture_->show(QStringLiteral("POS PRESET CAP: ") + body, ORANGE);
}

// ---- Actions ----

bool MasterArmGraph::send_to(int device_id, int packet_id, const PacketValue &value)
{
    if (!arm_ || arm_->removed() || !arm_->connection()) {
        set_table_status(QStringLiteral("[color=ffa500]Choose a master arm with a connection.[/color]"));
        return false;
    }
    // True means that the connection's send returned 1; no answer from the device is awaited.
    return arm_->connection()->send(device_id, packet_id, value) == 1;
}

void MasterArmGraph::send_mode(int mode)
{
    // The heartbeat setting goes first, and if it cannot be sent the mode is left alone. This also
    // keeps the missing-connection message to one attempt.
    if (!send_to(BASE, pid(PacketID::HEARTBEAT_FREQUENCY_SET), PacketValue::ints({20})))
        return;
    // A control mode is first stored as the default operating mode and then made current. Other
    // modes, such as STANDBY, are only made current.
    if (is_control_mode(mode))
        send_to(BASE, pid(PacketID::DEFAULT_OPERATING_MODE), PacketValue::ints({mode}));
    send_to(BASE, pid(PacketID::MODE), PacketValue::ints({mode}));
}

void MasterArmGraph::all_factory_mode() { send_to(ALL, pid(PacketID::MODE), PacketValue::ints({int(Mode::FACTORY)})); }
void MasterArmGraph::all_save() { send_to(ALL, pid(PacketID::SAVE), PacketValue::ints({0})); }
void MasterArmGraph::all_standby() { send_to(ALL, pid(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)})); }

void MasterArmGraph::zero_joints()
{
    if (!arm_ || arm_->removed() || !arm_->connection())
        return;
    // Each joint's task is started without waiting for the one before, and a failure is logged for
    // that joint alone.
    for (MARotate *rotate : arm_->ma_rotates)
        logged(rotate->zero_joint(), "zero_joint");
}

QStringList MasterArmGraph::pos_scale_texts() const
{
    QStringList out;
    for (double v : pos_scale_)
        out << QString::number(v, 'g', 6);
    return out;
}

QStringList MasterArmGraph::ext_device_id_texts() const
{
    QStringList out;
    for (int v : ext_device_ids_)
        out << QString::number(v);
    return out;
}

bool MasterArmGraph::set_pos_scale_text(int index, const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (index < 0 || index >= CHANNELS || !ok || !std::isfinite(value)) {
        emit tables_changed();
        return false;
    }
    pos_scale_[size_t(index)] = value;
    emit tables_changed();
    return true;
}

bool MasterArmGraph::set_ext_device_id_text(int index, const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    // Ids run from 0 to 255 and are read as decimal: "255" is taken, while "256", "-1" and "0x10"
    // are refused.
    if (index < 0 || index >= CHANNELS || !ok || value < 0 || value > 255) {
        emit tables_changed();
        return false;
    }
    ext_device_ids_[size_t(index)] = value;
    emit tables_changed();
    return true;
}

// The text is markup, so anything from outside must be escaped before it gets here, as write_table
// does with the transaction's message.
void MasterArmGraph::set_table_status(const QString &markup)
{
    table_status_ = markup;
    emit table_status_changed();
}

void MasterArmGraph::read_pos_scale() { logged(async_read_pos_scale(), "read_pos_scale"); }
void MasterArmGraph::read_ext_device_ids() { logged(async_read_ext_device_ids(), "read_ext_device_ids"); }
void MasterArmGraph::send_pos_scale() { logged(async_send_pos_scale(), "send_pos_scale"); }
void MasterArmGraph::send_ext_device_ids() { logged(async_send_ext_device_ids(), "send_ext_device_ids"); }

QCoro::Task<bool> MasterArmGraph::async_read_pos_scale()
{
    // Copied into the coroutine's frame, because `this` may no longer be valid once the read below
    // returns.
    const auto alive = alive_;
    QPointer<MasterArm> arm = arm_;
    if (!arm || arm->removed() || !arm->ma_base)
        co_return false;
    const auto values = co_await arm->ma_base->get_position_scale();
    // Has to come before any use of a member, the status call included.
    if (!*alive)
        co_return false;
    if (!values) {
        set_table_status(QStringLiteral("[color=ff0000]The position scales could not be read.[/color]"));
        co_return false;
    }
    // Replaces the whole local table, including edits that were not sent. A failed read returned
    // above and left the table as it was.
    for (int i = 0; i < CHANNELS; ++i)
        pos_scale_[size_t(i)] = (*values)[size_t(i)];
    emit tables_changed();
    co_return true;
}

QCoro::Task<bool> MasterArmGraph::async_read_ext_device_ids()
{
    const auto alive = alive_;
    QPointer<MasterArm> arm = arm_;
    if (!arm || arm->removed() || !arm->ma_base)
        co_return false;
    // Works like the position scale read: the wait is followed by the alive check, and only then
    // by the members.
    const auto values = co_await arm->ma_base->get_external_device_ids();
    if (!*alive)
        co_return false;
    if (!values) {
        set_table_status(QStringLiteral("[color=ff0000]The slave device ids could not be read.[/color]"));
        co_return false;
    }
    for (int i = 0; i < CHANNELS; ++i)
        ext_device_ids_[size_t(i)] = (*values)[size_t(i)];
    emit tables_changed();
    co_return true;
}

QCoro::Task<bool> MasterArmGraph::async_send_pos_scale()
{
    // Sends a copy, so edits made during the write change neither what goes out nor what the
    // read-back is compared with.
    std::vector<double> values(pos_scale_.begin(), pos_scale_.end());
    const bool saved = co_await write_table<double>(pid(PacketID::HC_BASE_POSITION_SCALE), values,
                                                    QStringLiteral("Position scales"));
    co_return saved;
}

QCoro::Task<bool> MasterArmGraph::async_send_ext_device_ids()
{
    std::vector<int> values(ext_device_ids_.begin(), ext_device_ids_.end());
    const bool saved =
        co_await write_table<int>(pid(PacketID::HC_BASE_EXT_DEVICE_IDS), values, QStringLiteral("Slave device ids"));
    co_return saved;
}

void MasterArmGraph::set_ext_table(const std::array<int, CHANNELS> &table)
{
    // A preset table replaces the local one and is written straight away, with no separate send.
    // If the write fails, the local table still holds the preset.
    ext_device_ids_ = table;
    emit tables_changed();
    send_ext_device_ids();
}

void MasterArmGraph::set_7fn() { set_ext_table(TABLE_7FN); }
void MasterArmGraph::set_5fn_probe() { set_ext_table(TABLE_5FN_PROBE); }
void MasterArmGraph::set_5fn_HS1() { set_ext_table(TABLE_5FN_HS1); }

template <typename T>
QCoro::Task<bool> MasterArmGraph::write_table(int packet_id, std::vector<T> values, QString what)
{
    const auto alive = alive_;
    QPointer<MasterArm> arm = arm_;
    // Refused before busy_ is raised, so the count stays balanced. table_written(false) is still
    // raised for those waiting on the signal.
    if (!arm || arm->removed() || !arm->ma_base || !arm->connection()) {
        set_table_status(QStringLiteral("[color=ffa500]Choose a master arm with a connection.[/color]"));
        emit table_written(false);
        co_return false;
    }
    // A count and not a flag: with two writes running at once, the panel stays busy until both
    // have ended.
    ++busy_;
    emit busy_changed();
    set_table_status(QStringLiteral("%1: writing...").arg(what));
    PacketValue data;
    // The element type picks the wire format: whole numbers go out as 32-bit integers, scales as
    // single-precision floats.
    if constexpr (std::is_same_v<T, int>) {
        data = PacketValue::ints(std::vector<int32_t>(values.begin(), values.end()));
    } else {
        PacketValue::FloatList floats;
        for (double v : values)
            floats.push_back(float(v));
        data = PacketValue::floats(std::move(floats));
    }
    // The slave table changes which joints the master arm drives: the base stops first.
    if (packet_id == pid(PacketID::HC_BASE_EXT_DEVICE_IDS))
        arm->connection()->send(BASE, pid(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)}));
    WriteTransactionResult result;
    {
        // One hold over the write and its read-back, so the passthrough does not come back between them.
        HoldSwitch::Hold hold = arm->hold_stop(HOLDER);
        DeviceWriteTransaction t(arm, arm->ma_base,
                                 {.factory_mode = false,
                                  .save = DeviceWriteTransaction::Save::FactorySave,
                                  .holder = QString::fromLatin1(HOLDER),
                                  .timeout = write_timeout,
                                  .attempts = write_attempts});
        t.write(packet_id, data);
        result = co_await t.run();
        hold.release();
    }
    // From here down to the alive check only locals are used, since the graph may have been
    // destroyed during the wait.
    bool saved = false;
    QString status;
    if (!result.ok) {
        // The message is free text inside markup, so it is escaped to keep brackets in it from
        // being read as tags.
        status = QStringLiteral("[color=ff0000]%1 not saved: %2[/color]").arg(what, zvstyle_v3::escape_markup(result.message));
    } else if (!arm || arm->removed() || !arm->ma_base) {
        status = QStringLiteral("[color=ff0000]%1: the master arm was removed before the read-back.[/color]").arg(what);
    } else {
        // Shown as saved only once the board gives back what was written.
        std::optional<std::vector<T>> back;
        if constexpr (std::is_same_v<T, int>)
            back = co_await arm->ma_base->get_external_device_ids();
        else
            back = co_await arm->ma_base->get_position_scale();
        // The base may return more values than were written; the extra ones are ignored. A failed
        // read or a shorter answer counts as not saved.
        bool same = back && back->size() >= values.size();
        for (size_t i = 0; same && i < values.size(); ++i) {
            if constexpr (std::is_same_v<T, int>)
                same = (*back)[i] == values[i];
            else
                same = float((*back)[i]) == float(values[i]);
        }
        saved = same;
        status = saved ? QStringLiteral("[color=00ff00]%1 saved.[/color]").arg(what)
                       : QStringLiteral("[color=ff0000]%1 not saved: the board gives back other values.[/color]").arg(what);
    }
    // Without the graph there is no count to lower and nobody to tell, so only the result is
    // returned.
    if (!*alive)
        co_return saved;
    --busy_;
    emit busy_changed();
    set_table_status(status);
    // Raised last, so a listener already sees the lowered busy count and the final status.
    emit table_written(saved);
    co_return saved;
}

// ---- HUDMasterArmGraphPanel ----

HUDMasterArmGraphPanel::HUDMasterArmGraphPanel(QObject *parent)
    : FactoryDockedPanel(parent), graph_(new MasterArmGraph(this))
{
}

void HUDMasterArmGraphPanel::on_shown() { graph_->shown(); }

void HUDMasterArmGraphPanel::on_hidden() { graph_->hidden(); }

void HUDMasterArmGraphPanel::close_panel()
{
    // closed() pauses the graphs and already does all that hidden() does. If set_shown leads to
    // on_hidden, the second pass finds no callbacks left to remove.
    graph_->closed();
    set_shown(false);
}
