/*
 * Shows and edits the settings kept on a master arm's base and rotate boards. Row edits and button
 * functions pass through start(), which writes them step by step in a coroutine and updates the
 * local values once every step has succeeded; those values are observed, so the rows then redraw.
 * While the box is shown, live demand packets also reach the rows, and hiding it takes the
 * callbacks away again. Running actions are counted in busy_, and a sole action such as
 * autoconfigure keeps new writes out until it ends. Boxes and arms may vanish during a write, so
 * the static coroutines hold them by QPointer.
 */
#include "hudpanels/modules/controller_setup_modules/controller_setup_masterarm.h"

#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "hc_asyncio.h"
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"
#include "hc_logging.h"
#include "products/master_arm/master_arm.h"

#include <cmath>
#include <numbers>

namespace {

const auto &log()
{
    static const auto logger = getLogger("controller_setup_masterarm");
    return logger;
}

constexpr int pid(PacketID p) { return int(p); }

// The callbacks are registered for this id and not per board; on_packet() finds the row by the
// sender's id.
constexpr int ALL_DEVICES = 255;
// The same five packets on_mode() has a case for; one added here alone would show as "-" in its
// row.
const int LIVE_PACKETS[] = {pid(PacketID::VELOCITY), pid(PacketID::RELATIVE_POSITION), pid(PacketID::INDEXED_POSITION),
                            pid(PacketID::POSITION_VELOCITY_DEMAND), pid(PacketID::POSITION)};

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// The name of a button function value; nothing for an unknown one.
QString function_name(std::optional<int> value)
{
    // The board's value is the index into this list, both here and in set_button_functions(), so
    // reordering the names would change what gets written.
    const QStringList &names = MasterArmSettingsBox::BUTTON_FUNCTIONS;
    return value && *value >= 0 && *value < names.size() ? names[*value] : QString();
}

QString device_type_name(std::optional<int> type)
{
    // A type that has not been read gives an empty text, and an unlisted one is shown as its
    // number.
    if (!type)
        return {};
    if (*type == int(DeviceType::ROTATE))
        return QStringLiteral("ROTATE");
    if (*type == int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR))
        return QStringLiteral("JOYSTICK_X_PROXY_ESTIMATOR");
    return QString::number(*type);
}

} // namespace

// ---- rows ----

MasterArmMappingRow::MasterArmMappingRow(QString label, int base_index, int rotate_index, QObject *parent)
    : QObject(parent), label_(std::move(label)), base_index_(base_index), rotate_index_(rotate_index)
{
}

QStringList MasterArmMappingRow::letters() const
{
    QStringList out{QStringLiteral("None")};
    // The wrist row offers A to O, the other rows A to H; letter_of() uses the same limits.
    const int last = is_wrist() ? 15 : 8;
    for (int n = 1; n <= last; ++n)
        out << QString(QChar(u'A' + n - 1));
    return out;
}

// Turns an id from the base board into the text of the row. "-" stands both for an id that is not
// known yet and for one outside the row's letters.
QString MasterArmMappingRow::letter_of(std::optional<int> id) const
{
    if (!id)
        return QStringLiteral("-");
    // The last channel's id for None is read as None on the other rows too, but on the wrist row
    // it goes on to the letter test.
    if (*id == NONE_ID || (*id == LAST_CHANNEL_NONE_ID && !is_wrist()))
        return QStringLiteral("None");
    const int n = *id - LETTER_BASE;
    if (n >= 1 && n <= (is_wrist() ? 15 : 8))
        return QString(QChar(u'A' + n - 1));
    return QStringLiteral("-");
}

// The reverse of letter_of(): C becomes LETTER_BASE + 3. Text the row does not offer gives
// nothing, so the caller can refuse it before a write.
std::optional<int> MasterArmMappingRow::id_of(const QString &letter) const
{
    if (letter == QLatin1String("None"))
        return base_index_ == 7 ? LAST_CHANNEL_NONE_ID : NONE_ID;
    // This also turns away an empty text, so front() below has a character to read.
    if (!letters().contains(letter))
        return std::nullopt;
    return LETTER_BASE + (letter.front().unicode() - u'A' + 1);
}

// Recomputes letter, sign and wrist type from the values last read. Lists that are missing or too
// short leave "-" as the letter and count as a scale of 1.
void MasterArmMappingRow::refresh(MasterArm &master)
{
    const MABase &base = *master.ma_base;
    const auto &ids = base.external_device_ids.get();
    letter_ = letter_of(ids && size_t(base_index_) < ids->size() ? std::optional<int>((*ids)[size_t(base_index_)])
                                                                  : std::nullopt);
    double product = 1.0;
    if (const auto &scale = base.position_scale.get(); scale && size_t(base_index_) < scale->size())
        product = (*scale)[size_t(base_index_)];
    // On a joint row the visible direction is the product of the base's scale and the joint
    // board's own direction and scale: -1 on the base and -1 on the board show as positive. Values
    // not read yet count as 1.
    if (!is_wrist() && !is_end_effector() && size_t(rotate_index_) < master.ma_rotates.size()) {
        const MARotate &rotate = *master.ma_rotates[size_t(rotate_index_)];
        product *= double(rotate.icmu_direction.get().value_or(1)) * rotate.position_scale.get().value_or(1.0);
    }
    positive_ = product > 0;
    // The first rotate board is the wrist's, so its type is shown in this row alone.
    if (is_wrist())
        device_type_ = device_type_name(master.ma_rotates.front()->device_type.get());
    emit changed();
}

void MasterArmMappingRow::on_mode(int packet_id)
{
    mode_ = packet_id;
    // Built from the last speed and used by the PV case alone: a speed of 12.4 with degree units
    // gives the postfix "° 12°/s".
    const QString suffix_speed =
        speed_ ? QStringLiteral(" %1%2/s").arg(QString::number(*speed_, 'f', 0), units_) : QString();
    switch (PacketID(packet_id)) {
    case PacketID::POSITION:
        mode_str_ = QStringLiteral("POS");
        max_value_ = 180;
        postfix_ = units_;
        break;
    case PacketID::RELATIVE_POSITION:
        mode_str_ = QStringLiteral("REL");
        max_value_ = 180;
        postfix_ = units_;
        break;
    case PacketID::INDEXED_POSITION:
        mode_str_ = QStringLiteral("IND");
        max_value_ = 180;
        postfix_ = units_;
        break;
    case PacketID::VELOCITY:
        mode_str_ = QStringLiteral("VEL");
        max_value_ = 60;
        postfix_ = units_ + QStringLiteral("/s");
        break;
    case PacketID::POSITION_VELOCITY_DEMAND:
        mode_str_ = QStringLiteral("PV");
        max_value_ = 180;
        postfix_ = units_ + suffix_speed;
        break;
    // A packet without a case here empties the gauge, so no old value stays beside the "-".
    default:
        mode_str_ = QStringLiteral("-");
        postfix_.clear();
        control_value_ = 0.0;
        break;
    }
    emit changed();
}

// Takes one live demand, converts it to the row's units and then lets on_mode() choose label and
// range. The units and the speed have to be set first, as on_mode() builds the postfix from them.
void MasterArmMappingRow::on_demand(int packet_id, double value, std::optional<double> speed,
                                    std::optional<double> end_effector_max)
{
    if (is_end_effector()) {
        units_ = QStringLiteral("mm");
        control_value_ = value;
    } else {
        units_ = QStringLiteral("°");
        // Joint demands arrive in radians, so 1.5708 is shown as about 90; the end effector's
        // value is taken as millimetres unchanged.
        control_value_ = degrees(value);
    }
    // Reset to nothing when the packet brings no speed, so that an earlier one does not linger in
    // the postfix.
    speed_ = speed ? std::optional<double>(is_end_effector() ? *speed : degrees(*speed)) : std::nullopt;
    on_mode(packet_id);
    // The end effector's gauge runs to its velocity scale once that is known.
    if (is_end_effector() && mode_str_ != QLatin1String("-"))
        max_value_ = end_effector_max.value_or(25.0);
    // on_mode() has already sent this signal, but before the end effector's range was put right.
    emit changed();
}

// ---- box ----

MasterArmSettingsBox::MasterArmSettingsBox(MasterArm *master, QObject *parent)
    : OperatorPanel(parent), master_(master), note_(new TransientStatus(this))
{
    // The order matters: on_packet() takes entry p of the base's id list to row p - 1, so the end
    // effector is entry 1, the wrist entry 2 and the other joints follow.
    rows_[0] = new EndEffectorMappingBoxLayout(this);
    rows_[1] = new WristMappingBoxLayout(this);
    for (int r = 1; r <= 5; ++r)
        rows_[size_t(r + 1)] = new RotateMappingBoxLayout(r, this);
    // A box without a master arm is allowed; its names and button texts then stay empty.
    if (master_) {
        save_name_ = list_text_ = master_->mapping_name;
        button_b_ = function_name(master_->ma_base->button_b_fn.get());
        button_c_ = function_name(master_->ma_base->button_c_fn.get());
    }
    refresh_rows();
}

MasterArm *MasterArmSettingsBox::master() const { return master_.data(); }

MasterArmSettingsBox::~MasterArmSettingsBox()
{
    // The bindings capture this box as a plain pointer, so they have to be gone before it is.
    unfollow_boards();
}

QList<QObject *> MasterArmSettingsBox::row_objects() const
{
    QList<QObject *> out;
    for (auto *r : rows_)
        out << r;
    return out;
}

void MasterArmSettingsBox::refresh_rows()
{
    if (!master_)
        return;
    for (auto *r : rows_)
        r->refresh(*master_);
}

// Binds the rows and button texts to the board values and subscribes to live packets. Each binding
// is kept with its token, which unfollow_boards() needs to undo it.
void MasterArmSettingsBox::follow_boards()
{
    // Drops earlier bindings first, so showing the box twice in a row does not make every change
    // count twice.
    unfollow_boards();
    if (!master_)
        return;
    MABase &base = *master_->ma_base;
    auto watch = [this](ObservableBase &o) { bindings_.push_back({&o, o.bind([this] { refresh_rows(); })}); };
    watch(base.external_device_ids);
    watch(base.position_scale);
    watch(base.velocity_scale);
    for (MARotate *rotate : master_->ma_rotates) {
        watch(rotate->icmu_direction);
        watch(rotate->position_scale);
    }
    watch(master_->ma_rotates.front()->device_type);
    auto bind_buttons = [this](ObservableBase &o) {
        bindings_.push_back({&o, o.bind([this] {
                                 // The master arm may be gone by the time a value changes.
                                 if (!master_)
                                     return;
                                 button_b_ = function_name(master_->ma_base->button_b_fn.get());
                                 button_c_ = function_name(master_->ma_base->button_c_fn.get());
                                 emit buttons_changed();
                             })});
    };
    bind_buttons(base.button_b_fn);
    bind_buttons(base.button_c_fn);
    // The packet callbacks hold a guarded pointer, so one that arrives after the box has closed
    // does nothing.
    const QPointer<MasterArmSettingsBox> self(this);
    for (int packet : LIVE_PACKETS)
        live_callbacks_.push_back(
            {packet, master_->set_permanent_callback(ALL_DEVICES, packet,
                                                     [self](int device_id, int packet_id, const PacketValue &data) {
                                                         if (self)
                                                             self->on_packet(device_id, packet_id, data);
                                                     })});
}

void MasterArmSettingsBox::unfollow_boards()
{
    for (auto &[o, token] : bindings_)
        if (master_)
            o->unbind(token);
    bindings_.clear();
    for (auto &[packet, token] : live_callbacks_)
        if (master_)
            master_->remove_permanent_callback(ALL_DEVICES, packet, token);
    live_callbacks_.clear();
}

void MasterArmSettingsBox::on_shown()
{
    follow_boards();
    // Catches up with changes made while the box was hidden and nothing was bound.
    refresh_rows();
    refresh_button_functions();
}

void MasterArmSettingsBox::on_hidden() { unfollow_boards(); }

// Finds the row whose device sent the packet and passes on the demand. Packets without a value, or
// that come before the id list is known, are dropped.
void MasterArmSettingsBox::on_packet(int device_id, int packet_id, const PacketValue &data)
{
    if (!master_)
        return;
    const auto &ids = master_->ma_base->external_device_ids.get();
    if (!ids)
        return;
    const std::vector<double> values = data.to_doubles();
    if (values.empty())
        return;
    // Starts at 1 because entry 0 has no row. The first match wins, so with one device set on two
    // rows just the upper one moves.
    for (size_t p = 1; p < ids->size(); ++p) {
        if ((*ids)[p] != device_id)
            continue;
        std::optional<double> speed;
        // The second value counts as a speed in this packet alone; in the others it is ignored.
        if (packet_id == pid(PacketID::POSITION_VELOCITY_DEMAND) && values.size() > 1)
            speed = values[1];
        std::optional<double> end_max;
        if (const auto &vel = master_->ma_base->velocity_scale.get(); vel && vel->size() > 1)
            end_max = std::abs((*vel)[1]);
        rows_[p - 1]->on_demand(packet_id, values[0], speed, end_max);
        return;
    }
}

// Has to be true before an edit, since a write sends a complete list and the edits dereference
// these values without a further test.
bool MasterArmSettingsBox::lists_known() const
{
    if (!master_)
        return false;
    const MABase &b = *master_->ma_base;
    return b.external_device_ids.has_value() && b.position_scale.has_value() && b.velocity_scale.has_value();
}

void MasterArmSettingsBox::set_error(const QString &text)
{
    error_text_ = text;
    emit error_changed();
}

// Pairs with end_action(). A counter and not a flag, because several writes may run at the same
// time. An earlier error is cleared here, so a message on display belongs to a newer action.
void MasterArmSettingsBox::begin_action()
{
    ++busy_;
    emit busy_changed();
    set_error({});
}

void MasterArmSettingsBox::end_action(bool ok, const QString &failure, const QString &success)
{
    --busy_;
    emit busy_changed();
    if (!ok)
        set_error(failure);
    else
        note_->show(success);
    refresh_rows();
    // Sent last, when the counter, the message and the rows are already up to date for whoever
    // listens.
    emit write_done(ok);
}

bool MasterArmSettingsBox::refuse_while_sole_action()
{
    if (!sole_action_)
        return false;
    note_->show(QStringLiteral("Wait until the %1 has ended: nothing written.").arg(sole_action_name_));
    return true;
}

// The common way out for edits. The steps run in order, and after() is called only when all of
// them have been written and saved. A refusal comes before begin_action(), so it leaves the busy
// counter untouched.
void MasterArmSettingsBox::start(QString action, std::vector<Step> steps, std::function<void()> after)
{
    if (refuse_while_sole_action())
        return;
    begin_action();
    hc_asyncio::create_task(run_steps(this, master_, std::move(action), std::move(steps), std::move(after)),
                            "master arm settings write");
}

// Static on purpose: the box may close while the write runs; the write goes on and its holds are
// given back when it ends.
QCoro::Task<> MasterArmSettingsBox::run_steps(QPointer<MasterArmSettingsBox> self, QPointer<MasterArm> master,
                                              QString action, std::vector<Step> steps, std::function<void()> after)
{
    bool ok = true;
    QString failure;
    {
        // One hold over every step, so the passthrough does not come back between two of them.
        HoldSwitch::Hold hold;
        if (master)
            hold = master->hold_stop(HOLDER.toStdString());
        for (Step &step : steps) {
            // Asked again before every step, because the arm may have been removed while the
            // previous one was awaited.
            if (!master || master->removed()) {
                ok = false;
                failure = QStringLiteral("%1: the master arm was removed.").arg(action);
                break;
            }
            // One transaction per board: it sends the step's packets and saves them on that board
            // before the next step begins.
            DeviceWriteTransaction t(master, step.device,
                                     {.factory_mode = false,
                                      .save = DeviceWriteTransaction::Save::FactorySave,
                                      .holder = HOLDER,
                                      .timeout = write_timeout,
                                      .attempts = write_attempts});
            for (auto &w : step.writes)
                t.write(w.packet_id, w.data);
            const WriteTransactionResult result = co_await t.run();
            if (!result.ok) {
                ok = false;
                // Only a failure in saving logs the step's own warning; the operator gets the
                // general message with the failed step in either case.
                if (result.failed_step == QLatin1String("save") && !step.save_warning.isEmpty())
                    log()->warn("{}", step.save_warning.toStdString());
                failure = QStringLiteral("%1 failed at the %2 step: %3").arg(action, result.failed_step, result.message);
                // Later steps are left out and earlier ones are not taken back; after() is skipped
                // as well, so the local values keep their old state.
                break;
            }
        }
        hold.release();
    }
    // The local values are updated before end_action() redraws the rows from them.
    if (ok && after && master)
        after();
    if (self)
        self->end_action(ok, failure, QStringLiteral("%1: written and saved.").arg(action));
}

// Reverses one row by writing its entry in both the position and the velocity scale of the base
// board. The two have to agree in sign, or position and velocity demands would move the joint
// opposite ways.
void MasterArmSettingsBox::toggle_direction(int k)
{
    if (!master_ || k < 0 || k >= int(rows_.size()) || !lists_known())
        return;
    MasterArmMappingRow &row = *rows_[size_t(k)];
    const int i = row.base_index();
    MABase &base = *master_->ma_base;
    // Looks at the base's entry alone, not at the sign the row shows. The result is always 1 or
    // -1, so an entry of 0.5 becomes -1.
    const double new_direction = (*base.position_scale.get())[size_t(i)] > 0 ? -1.0 : 1.0;
    double factor = 1.0;
    if (row.is_end_effector()) {
        // The end effector's velocity factor depends on the arm being driven; without one there is
        // no value to write, so nothing is sent.
        const auto f = master_->end_effector_factor();
        if (!f) {
            log()->warn("toggle_direction(): Product is not a an arm");
            set_error(QStringLiteral("The master arm drives no arm of a known line: the direction was not changed."));
            return;
        }
        factor = *f;
    } else if (row.is_wrist()) {
        // The wrist needs the larger or smaller velocity factor that goes with its present board
        // type, as in set_wrist_type().
        factor = master_->ma_rotates.front()->device_type.get() == int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR)
                     ? MasterArm::JOYSTICK_WRIST_VELOCITY_FACTOR
                     : 1.0;
    }
    // Whole copies are changed, since each packet carries the complete list and the other rows
    // have to keep their entries.
    std::vector<double> position = *base.position_scale.get();
    std::vector<double> velocity = *base.velocity_scale.get();
    position[size_t(i)] = new_direction;
    // The factor applies to the velocity alone: with a factor of 30 and a new direction of -1,
    // position gets -1 and velocity gets -30.
    velocity[size_t(i)] = new_direction * factor;
    const QString warning = row.is_wrist() ? QStringLiteral("Could not save ma_base") : QStringLiteral("Failed to save ma_base");
    // Guarded, because the closure runs after the write and the board may be gone by then.
    const QPointer<MABase> b(&base);
    start(QStringLiteral("Direction of row %1").arg(row.label()),
          {{&base,
            {{pid(PacketID::HC_BASE_POSITION_SCALE), PacketValue::floats_of(position)},
             {pid(PacketID::HC_BASE_VELOCITY_SCALE), PacketValue::floats_of(velocity)}},
            warning}},
          [b, position, velocity] {
              if (!b)
                  return;
              // Assigning these wakes the bindings made in follow_boards(), which redraw the rows.
              b->position_scale = position;
              b->velocity_scale = velocity;
          });
}

void MasterArmSettingsBox::set_device_letter(int k, const QString &letter)
{
    if (!master_ || k < 0 || k >= int(rows_.size()))
        return;
    MasterArmMappingRow &row = *rows_[size_t(k)];
    const std::optional<int> id = row.id_of(letter);
    // The letter is checked before the lists, so a wrong one is reported even while the board has
    // not been read.
    if (!id) {
        note_->show(QStringLiteral("\"%1\" is no device letter of row %2: nothing written.").arg(letter, row.label()));
        return;
    }
    if (!lists_known())
        return;
    // The packet holds the ids of all channels, so one entry is replaced in a copy of the full
    // list.
    std::vector<int> ids = *master_->ma_base->external_device_ids.get();
    ids[size_t(row.base_index())] = *id;
    const QPointer<MABase> b(master_->ma_base);
    start(QStringLiteral("Device of row %1").arg(row.label()),
          {{master_->ma_base, {{pid(PacketID::HC_BASE_EXT_DEVICE_IDS), PacketValue::ints_of(ids)}}, QStringLiteral("Failed to save ma_base")}},
          [b, ids] {
              if (b)
                  b->external_device_ids = ids;
          });
}

// Changes the wrist board's type together with the wrist's velocity scale on the base, as the two
// types need different magnitudes.
void MasterArmSettingsBox::set_wrist_type(const QString &type)
{
    int value;
    if (type == QLatin1String("ROTATE"))
        value = int(DeviceType::ROTATE);
    else if (type == QLatin1String("JOYSTICK_X_PROXY_ESTIMATOR"))
        value = int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR);
    else
        return;
    if (!master_ || !lists_known())
        return;
    MARotate *wrist = master_->ma_rotates.front();
    // Nothing is written while the type is unknown or already the wanted one.
    if (!wrist->device_type.has_value() || wrist->device_type.get() == value)
        return;
    std::vector<double> velocity = *master_->ma_base->velocity_scale.get();
    const double magnitude = value == int(DeviceType::ROTATE) ? 1.0 : MasterArm::JOYSTICK_WRIST_VELOCITY_FACTOR;
    // Entry 2 is the wrist. Its sign is its direction and is kept: going from ROTATE to the
    // joystick type turns -1 into minus the joystick factor.
    velocity[2] = std::signbit(velocity[2]) ? -magnitude : magnitude;
    const QPointer<MABase> b(master_->ma_base);
    const QPointer<MARotate> w(wrist);
    // Two boards, hence two steps: the base first, then the wrist. If the base fails, the wrist
    // board is not touched.
    start(QStringLiteral("Wrist type"),
          {{master_->ma_base, {{pid(PacketID::HC_BASE_VELOCITY_SCALE), PacketValue::floats_of(velocity)}}, QStringLiteral("Could not save ma_base")},
           {wrist, {{pid(PacketID::DEVICE_TYPE), PacketValue::ints({value})}}, QStringLiteral("Could not save the wrist board")}},
          [b, w, velocity, value] {
              if (b)
                  b->velocity_scale = velocity;
              if (w)
                  w->device_type = value;
          });
}

void MasterArmSettingsBox::set_button_functions(const QString &b, const QString &c)
{
    const qsizetype vb = BUTTON_FUNCTIONS.indexOf(b);
    const qsizetype vc = BUTTON_FUNCTIONS.indexOf(c);
    // indexOf() gives -1 for a name that is not in the list, which also covers a button left
    // without a choice.
    if (!master_ || vb < 0 || vc < 0) {
        note_->show(QStringLiteral("Choose a function for both buttons."));
        return;
    }
    // Counted while the options are being read; run_button_functions() takes it back before the
    // write counts itself.
    ++busy_;
    emit busy_changed();
    set_error({});
    hc_asyncio::create_task(run_button_functions(std::pair<int, int>{int(vb), int(vc)}), "master arm button functions");
}

void MasterArmSettingsBox::refresh_button_functions()
{
    if (!master_)
        return;
    ++busy_;
    emit busy_changed();
    // Passing no values asks for a read alone.
    hc_asyncio::create_task(run_button_functions(std::nullopt), "master arm button functions");
}

// Reads the base board's options and then either shows them or writes them back with new button
// functions. The read comes first because the two functions share one packet with other options.
QCoro::Task<> MasterArmSettingsBox::run_button_functions(std::optional<std::pair<int, int>> values)
{
    // Taken before the first co_await; afterwards the box may be gone, and members may be touched
    // only once self has been checked.
    const QPointer<MasterArmSettingsBox> self(this);
    const QPointer<MasterArm> master = master_;
    std::optional<MABase::Options> options;
    if (master)
        options = co_await master->ma_base->get_options();
    if (!self)
        co_return;
    // Given back on every path below, before start() begins its own action.
    --busy_;
    emit busy_changed();
    if (!options) {
        // A failed read is reported only when a write was wanted; a plain refresh leaves the texts
        // as they are.
        if (values)
            set_error(QStringLiteral("Button functions: the base board's options could not be read; nothing written."));
        co_return;
    }
    if (!values) {
        // Entries 5 and 6 of the options are the functions of buttons B and C.
        button_b_ = function_name((*options)[5]);
        button_c_ = function_name((*options)[6]);
        emit buttons_changed();
        co_return;
    }
    // The other options go back exactly as they were read.
    MABase::Options written = *options;
    written[5] = values->first;
    written[6] = values->second;
    const QPointer<MABase> b(master->ma_base);
    start(QStringLiteral("Button functions"),
          {{master->ma_base,
            {{pid(PacketID::HC_BASE_OPTIONS), PacketValue::ints_of(written)}},
            QStringLiteral("Failed to save ma_base")}},
          [b, written] {
              if (!b)
                  return;
              b->button_b_fn = written[5];
              b->button_c_fn = written[6];
          });
    // Reads the board again after the write, whether it succeeded or not, so the texts show what
    // it really holds. The connection serves a single signal; a lasting one would add another read
    // with every change.
    connect(this, &MasterArmSettingsBox::write_done, this, [this] { refresh_button_functions(); }, Qt::SingleShotConnection);
}

QStringList MasterArmSettingsBox::mapping_names() const
{
    QStringList names{MasterArm::DEFAULT_MAPPING};
    if (master_)
        names << master_->get_current_mappings().first;
    return names;
}

void MasterArmSettingsBox::choose_mapping(const QString &name)
{
    if (!master_ || name.isEmpty())
        return;
    master_->load_mapping(name);
    list_text_ = save_name_ = name;
    emit mappings_changed();
}

void MasterArmSettingsBox::save_mapping(const QString &name)
{
    if (!master_ || name.isEmpty())
        return;
    // On failure the list and the name field stay as they are, and the arm's own message is shown.
    if (!master_->save_mapping(name)) {
        set_error(master_->last_mapping_error);
        return;
    }
    set_error({});
    list_text_ = save_name_ = name;
    emit mappings_changed();
    note_->show(QStringLiteral("Mapping \"%1\" saved.").arg(name));
}

void MasterArmSettingsBox::delete_mapping(const QString &name)
{
    // An empty name gets the same answer as the default one, so neither reaches the file removal.
    if (name.isEmpty() || name == MasterArm::DEFAULT_MAPPING) {
        note_->show(QStringLiteral("The default mapping cannot be deleted."));
        return;
    }
    const std::string error = masterarm_mapping_files::remove(masterarm_mapping_files::Kind::Serial, name.toStdString());
    if (!error.empty()) {
        set_error(QStringLiteral("Mapping not deleted: %1").arg(QString::fromStdString(error)));
        return;
    }
    set_error({});
    // The list has nothing selected afterwards, but the name field keeps its text, and the arm's
    // loaded values are not changed.
    list_text_.clear();
    emit mappings_changed();
    note_->show(QStringLiteral("Mapping \"%1\" deleted.").arg(name));
}

// Claims the box for an action that must not overlap another. It is refused while any action runs,
// and a successful claim has to be matched by end_sole_action().
bool MasterArmSettingsBox::begin_sole_action(const QString &name)
{
    if (!master_ || refuse_while_sole_action())
        return false;
    // The counter includes button reads, so a sole action also waits for those.
    if (busy()) {
        note_->show(QStringLiteral("Wait until the running write has ended: no %1 started.").arg(name));
        return false;
    }
    sole_action_ = true;
    sole_action_name_ = name;
    begin_action();
    return true;
}

void MasterArmSettingsBox::end_sole_action(bool ok, const QString &failure, const QString &success)
{
    // Cleared before end_action() sends write_done, so that a listener may start the next write
    // from there.
    sole_action_ = false;
    end_action(ok, failure, success);
}

void MasterArmSettingsBox::autoconfigure()
{
    if (!master_)
        return;
    // Both conditions are checked before the box is claimed, so a refusal leaves nothing to give
    // back.
    if (!master_->received_all_parameters()) {
        set_error(QStringLiteral("Autoconfigure: the master arm's settings have not been read yet; nothing written."));
        return;
    }
    if (!master_->product()) {
        set_error(QStringLiteral("Autoconfigure: choose the slave arm first; nothing written."));
        return;
    }
    if (begin_sole_action(QStringLiteral("autoconfigure")))
        hc_asyncio::create_task(run_autoconfigure(this, master_), "master arm autoconfigure");
}

// Static: the box may close meanwhile. The master arm suspends its passthrough for the writes
// itself; the box's hold keeps it suspended until the very end, whatever the outcome.
QCoro::Task<> MasterArmSettingsBox::run_autoconfigure(QPointer<MasterArmSettingsBox> self, QPointer<MasterArm> master)
{
    // Three outcomes: true for written, false for a failed write, and nothing when no write was
    // tried. The messages below tell the last two apart.
    std::optional<bool> result;
    QString slave;
    if (master) {
        HoldSwitch::Hold hold = master->hold_stop(HOLDER.toStdString());
        // The name is copied before the wait, as the slave may be unpaired by the time the message
        // is made.
        if (ProductArm *arm = master->product())
            slave = arm->product_name();
        result = co_await master->autoconfigure();
        hold.release();
    }
    if (!self)
        co_return;
    const QString failure =
        result.has_value()
            ? QStringLiteral("Autoconfigure failed: the base board did not take the default mapping for \"%1\" "
                             "(the log names the step).")
                  .arg(slave)
            : QStringLiteral("Autoconfigure: nothing written (the settings are not read, or there is no default "
                             "mapping for \"%1\").")
                  .arg(slave);
    // No result counts as failure here, so the operator never sees a success message for a run
    // that wrote nothing.
    self->end_sole_action(result.value_or(false), failure,
                          QStringLiteral("Autoconfigure: the default mapping for \"%1\" is written and saved.").arg(slave));
}

void MasterArmSettingsBox::refresh()
{
    if (!master_ || refuse_while_sole_action())
        return;
    // Cleared before the new request, so that values from the last read do not pass for fresh
    // ones. Answers that come later reach the rows through the bindings while the box is shown.
    master_->clear_parameters();
    master_->get_master_arm_parameters();
    refresh_rows();
}

void MasterArmSettingsBox::change_to_hid()
{
    if (!master_ || !master_->ma_base)
        return;
    if (begin_sole_action(QStringLiteral("change to USB HID")))
        hc_asyncio::create_task(run_change_to_hid(this, master_), "master arm switch to hid");
}

// Static like the other long actions: the switch goes on if the box closes, and just the final
// message is lost.
QCoro::Task<> MasterArmSettingsBox::run_change_to_hid(QPointer<MasterArmSettingsBox> self, QPointer<MasterArm> master)
{
    bool ok = false;
    if (master && master->ma_base) {
        // The slave is not driven while the base board changes what it is.
        HoldSwitch::Hold hold = master->hold_stop(HOLDER.toStdString());
        // Held separately from the master arm, since it is the board that is asked to switch.
        const QPointer<MABase> base = master->ma_base;
        const SetResult r = co_await base->switch_to_hid();
        ok = r.success;
        hold.release();
    }
    if (self)
        self->end_sole_action(ok, QStringLiteral("Change to USB HID failed: the base board did not confirm it."),
                              QStringLiteral("The base board now presents itself as the USB HID master arm."));
}

// The callers test master_ first; here it is dereferenced without a check. The packets are sent
// without waiting for an answer.
void MasterArmSettingsBox::standby_all()
{
    // No board of the master arm drives while its firmware or configuration is being changed.
    for (Device *d : master_->device_list)
        d->send(pid(PacketID::MODE), PacketValue::ints({int(to_int(Mode::STANDBY))}));
}

void MasterArmSettingsBox::firmware_update()
{
    if (!master_ || refuse_while_sole_action())
        return;
    const update_dialogs::Maker &maker = update_dialogs::update_modal_maker();
    // Either no maker is installed or the maker returns nothing; both end in the same note.
    std::unique_ptr<update_dialogs::Dialog> made = maker ? maker(master_.data()) : nullptr;
    if (!made) {
        note_->show(FirmwareUpdateModule::NO_UPDATE_MODAL, TransientStatus::MAX_SHOWN);
        return;
    }
    // Comes after the dialog has been made, so boards are not put into standby when there is
    // nothing to open.
    standby_all();
    update_modal_ = std::move(made);
    update_modal_->open();
}

void MasterArmSettingsBox::config_upload()
{
    if (!master_ || refuse_while_sole_action())
        return;
    // Unlike the update dialog, this one is made once and kept for later calls.
    if (!config_upload_) {
        const update_dialogs::Maker &maker = update_dialogs::config_upload_maker();
        config_upload_ = maker ? maker(master_.data()) : nullptr;
        if (!config_upload_) {
            note_->show(FirmwareUpdateModule::NO_CONFIG_UPLOAD, TransientStatus::MAX_SHOWN);
            return;
        }
    }
    standby_all();
    // Set on every call, because a kept dialog may still hold the state of its last use.
    config_upload_->set_product(master_.data());
    config_upload_->open();
}
