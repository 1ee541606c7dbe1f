/*
 * Drives a packet configuration editor: one set of packet rows, shared by the whole process, is
 * shown, filtered, requested from or sent to the board picked by connection and device id, and
 * saved to or loaded from JSON files. setup_config must have built the rows before there is
 * anything to show. Bulk work goes through run_rows, which fills a queue that a timer empties one
 * row per tick before calling a follow-up. The board's mode comes in by a poll and a permanent
 * callback, both feeding mode_received. Delayed work checks a QPointer to the editor before
 * touching it.
 */
#include "configui/configui.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/HS1_hardware.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/config_file.h"
#include "HC_Core/devicemanager/master_arm_target.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/paramgroup.h"
#include "filedialog/filedialog.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/counted_save.h"
#include "products/device.h"
#include "products/hs_product.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoro/QCoroTimer>

#include <fstream>

namespace {

auto log()
{
    return hc_logging::getLogger("configui");
}

// Process-wide state the editors share. The rows are built from prototypes inside packets, so
// packets is declared first and destroyed last. mode_row points into rows and stays good while the
// vector grows, because each row is its own heap object.
struct Shared {
    std::unique_ptr<Packets> packets;
    std::vector<std::unique_ptr<PacketUI>> rows;
    PacketUI *mode_row = nullptr;
    std::map<QString, std::set<int>> search;
    bool ready = false;
};

Shared &shared()
{
    static Shared s;
    return s;
}

QCoro::Task<> sleep_ms(int ms)
{
    // The timer lives in the coroutine frame across the wait. Control returns to the event loop
    // meanwhile, so a caller must check again that its objects still exist.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}

QString default_search_dict_path()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("HC_Core/enums/packet_search_dict.json"));
}

} // namespace

// --- Shared rows ---

QCoro::Task<> ConfigUI::setup_config(QString search_dict_path)
{
    Shared &s = shared();
    // packets is set as soon as a build starts and ready only at its end. Testing both makes a
    // second call during the build return at once, without waiting for the rows, rather than build
    // them twice.
    if (s.ready || s.packets)
        co_return;
    s.packets = std::make_unique<Packets>();
    PGroupsList::init_p_groups_list(*s.packets);
    for (PacketPrototype *prototype : s.packets->get_all()) {
        s.rows.push_back(std::make_unique<PacketUI>(*prototype));
        if (prototype->packet_id == PacketID::MODE)
            s.mode_row = s.rows.back().get();
        co_await sleep_ms(1);
    }
    const QString path = search_dict_path.isEmpty() ? default_search_dict_path() : search_dict_path;
    try {
        std::ifstream in(path.toStdString());
        if (!in)
            throw std::runtime_error("cannot be read");
        const nlohmann::json dict = nlohmann::json::parse(in);
        // The file maps a word to packet ids: "speed" with [3, 7] makes search["speed"] the set
        // {3, 7}. Keys are kept as written while apply_search lower-cases the query, so only
        // lower-case keys can match. A failure midway keeps the words read so far, and the rows
        // still become ready.
        for (auto it = dict.begin(); it != dict.end(); ++it)
            for (const auto &id : it.value())
                s.search[QString::fromStdString(it.key())].insert(id.get<int>());
    } catch (const std::exception &e) {
        log()->error("The packet search file {} was not loaded: {}", path.toStdString(), e.what());
    }
    s.ready = true;
    if (ConfigUI *editor = instance)
        editor->show_all_packet_widgets();
}

bool ConfigUI::rows_ready()
{
    return shared().ready;
}

const std::vector<std::unique_ptr<PacketUI>> &ConfigUI::all_rows()
{
    return shared().rows;
}

PacketUI *ConfigUI::row_by_id(int id)
{
    for (const auto &row : shared().rows)
        if (row->id() == id)
            return row.get();
    return nullptr;
}

PacketUI *ConfigUI::mode_row()
{
    return shared().mode_row;
}

void ConfigUI::reset_shared()
{
    Shared &s = shared();
    // Rows go before the packets they were built from, and mode_row is nulled with them so it
    // cannot dangle. Clearing both packets and ready lets setup_config build again.
    s.rows.clear();
    s.mode_row = nullptr;
    s.search.clear();
    s.packets.reset();
    s.ready = false;
}

// --- Editor ---

ConfigUI::ConfigUI(QObject *parent) : QObject(parent)
{
    search_timer_.setSingleShot(true);
    connect(&search_timer_, &QTimer::timeout, this, &ConfigUI::apply_search);
    mode_poll_.setInterval(timing.mode_poll_ms);
    connect(&mode_poll_, &QTimer::timeout, this, &ConfigUI::poll_mode);
    row_timer_.setInterval(timing.row_interval_ms);
    connect(&row_timer_, &QTimer::timeout, this, [this] {
        // Entries that have become null are dropped first, so a row deleted while queued does not
        // use up a tick.
        while (!row_queue_.empty() && !row_queue_.front())
            row_queue_.erase(row_queue_.begin());
        // An empty queue ends the run one tick after the last row. busy_ is cleared and the
        // callback moved out before it is called, because it may start another run through
        // run_rows, which sets both again.
        if (row_queue_.empty()) {
            row_timer_.stop();
            busy_ = false;
            requests_left_ = 0;
            emit busyChanged();
            if (auto done = std::exchange(row_queue_done_, {}))
                done();
            return;
        }
        PacketUI *row = row_queue_.front();
        row_queue_.erase(row_queue_.begin());
        requests_left_ = static_cast<int>(row_queue_.size());
        emit busyChanged();
        if (row_queue_send_) {
            const QString refused = row->do_send(false);
            // Only a refusal replaces the message, so a later row that goes out does not wipe an
            // earlier refusal.
            if (!refused.isEmpty())
                set_message(refused);
        } else {
            row->do_request(1);
        }
    });
    // A master arm paired while the editor is shown is held at once; an arm moved onto the
    // connection within the refresh.
    hold_refresh_.setInterval(250);
    connect(&hold_refresh_, &QTimer::timeout, this, &ConfigUI::refresh_holds);
    QPointer<ConfigUI> self(this);
    pairing_token_ = MasterArmTarget::pairing_observers().add([self](MasterArmTarget *) {
        if (self)
            self->refresh_holds();
    });
}

ConfigUI::~ConfigUI()
{
    // Unregistered first so that no pairing notice can refill holds_ after it is cleared. The mode
    // callback is removed while connection_ and the stored device are still there to identify it.
    MasterArmTarget::pairing_observers().remove(pairing_token_);
    holds_.clear();
    detach_mode_callback();
}

void ConfigUI::on_layout()
{
    // Each call makes this editor the current instance; the rest runs on the first call only, so
    // laying out again does not reload settings or restart the connection timer.
    instance = this;
    if (laid_out_)
        return;
    laid_out_ = true;
    HSProduct::set_all_controls_off();
    // Stored settings are checked before use: a value of the wrong type is ignored, and a folder
    // that no longer exists is not taken over.
    if (const auto recent = loadsave::get_settings_object(RECENT_FILES); recent && recent->is_array())
        for (const auto &p : *recent)
            if (p.is_string() && recent_files_.size() < MAX_RECENT)
                recent_files_.push_back(QString::fromStdString(p.get<std::string>()));
    if (const auto last = loadsave::get_settings_object(LAST_DIRECTORY); last && last->is_string()) {
        const QString folder = QString::fromStdString(last->get<std::string>());
        if (QFileInfo(folder).isDir())
            last_directory_ = folder;
    }
    const auto truthy = [](const char *name) {
        const auto v = loadsave::get_settings_object(name);
        return v && v->is_boolean() && v->get<bool>();
    };
    factory_default_ = truthy(FACTORY_DEFAULT);
    ParameterLine::sigfig_enabled = truthy(SIGFIG_DEFAULT);
    emit defaultsChanged();
    emit filesChanged();
    QPointer<ConfigUI> self(this);
    // After the delay the second connection in the list is selected if there are at least two;
    // with fewer the current choice stays.
    QTimer::singleShot(timing.select_connection_ms, this, [self] {
        if (self && CommConnection::connections().size() >= 2)
            self->set_connection(CommConnection::connections()[1]);
    });
    show_all_packet_widgets();
    emit groupsChanged();
}

QList<QObject *> ConfigUI::row_objects() const
{
    QList<QObject *> out;
    for (PacketUI *row : shown_)
        out.push_back(row);
    return out;
}

QVariantList ConfigUI::groups() const
{
    QVariantList out;
    out.push_back(QVariantMap{{QStringLiteral("name"), QStringLiteral("all")}, {QStringLiteral("text"), QStringLiteral("all")}});
    for (const PGroupEntry &g : PGroupsList::P_GROUPS_LIST)
        out.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(g.name)},
                                  {QStringLiteral("text"), QString::fromStdString(g.button_name)},
                                  {QStringLiteral("is_default"), g.is_default}});
    for (const char *f : {"to send", "red", "not recvd"})
        out.push_back(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(f)}, {QStringLiteral("text"), QString::fromLatin1(f)}});
    return out;
}

void ConfigUI::set_shown_rows(std::vector<PacketUI *> rows)
{
    shown_ = std::move(rows);
    emit rowsChanged();
}

// Gives the rows of group_ before any search or filter. "all" keeps build order, a named group
// follows the order of its packet_ids, ids without a row are skipped and an unknown name gives an
// empty list.
std::vector<PacketUI *> ConfigUI::view_rows() const
{
    std::vector<PacketUI *> out;
    if (group_ == QLatin1String("all")) {
        for (const auto &row : shared().rows)
            out.push_back(row.get());
        return out;
    }
    for (const PGroupEntry &g : PGroupsList::P_GROUPS_LIST)
        if (QString::fromStdString(g.name) == group_)
            for (int id : g.packet_ids)
                if (PacketUI *row = row_by_id(id))
                    out.push_back(row);
    return out;
}

void ConfigUI::show_all_packet_widgets()
{
    group_ = QStringLiteral("all");
    search_query_.clear();
    emit searchChanged();
    set_shown_rows(view_rows());
}

void ConfigUI::show_p_group(const QString &group_name)
{
    group_ = group_name;
    search_query_.clear();
    emit searchChanged();
    set_shown_rows(view_rows());
}

// A one-line row is judged by has_tx_data, a longer one by whether any line holds a tx value; a
// row without lines is never listed. group_ is left alone, so a later search starts from the group
// chosen before.
void ConfigUI::show_tx_only()
{
    std::vector<PacketUI *> out;
    for (const auto &row : shared().rows)
        if (row->has_tx_data() && row->lines().size() == 1)
            out.push_back(row.get());
        else if (row->lines().size() > 1) {
            bool any = false;
            for (const ParameterLine *line : row->lines())
                any = any || line->tx_value().has_value();
            if (any)
                out.push_back(row.get());
        }
    set_shown_rows(std::move(out));
}

void ConfigUI::show_mismatch()
{
    std::vector<PacketUI *> out;
    for (const auto &row : shared().rows)
        if (row->is_not_matched())
            out.push_back(row.get());
    set_shown_rows(std::move(out));
}

// Narrows what is on screen instead of starting from all rows, so it can be applied on top of a
// group, a search or another filter.
void ConfigUI::show_not_received()
{
    std::vector<PacketUI *> out;
    for (PacketUI *row : shown_)
        if (row->is_not_received())
            out.push_back(row);
    set_shown_rows(std::move(out));
}

void ConfigUI::set_search_query(const QString &query)
{
    if (query == search_query_)
        return;
    search_query_ = query;
    emit searchChanged();
    // Restarting the single-shot timer on each change means the filter runs once, search_delay_ms
    // after the last change.
    search_timer_.start(timing.search_delay_ms);
}

void ConfigUI::apply_search()
{
    const std::vector<PacketUI *> view = view_rows();
    if (search_query_.isEmpty()) {
        set_shown_rows(view);
        return;
    }
    // The lower-cased query must equal a whole word of the search file; part of a word finds
    // nothing. With a word mapped to 3 and 7 and a group holding 7 and 9, only 7 is shown.
    const auto word = shared().search.find(search_query_.toLower());
    std::vector<PacketUI *> out;
    if (word != shared().search.end())
        for (PacketUI *row : view)
            if (word->second.contains(row->id()))
                out.push_back(row);
    set_shown_rows(std::move(out));
}

// --- Board and connection ---

void ConfigUI::set_device_id(int id)
{
    if (id == device_id_ || id < 0 || id > 255)
        return;
    // Rows still queued were meant for the previous board. A running timer finds the queue empty
    // on its next tick and ends the run, follow-up included.
    row_queue_.clear();
    const int previous = device_id_;
    device_id_ = id;
    for (const auto &row : shared().rows)
        row->set_device_id(id);
    Q_UNUSED(previous);
    // Detaching works although device_id_ has already changed, because the callback was stored
    // with the device it was registered for.
    detach_mode_callback();
    attach_mode_callback();
    emit device_idChanged();
    poll_mode();
}

void ConfigUI::set_prefix(const QString &hex_digit)
{
    bool ok = false;
    // Takes exactly one hex digit: "a" gives 10, while "0a", "g" and an empty text are ignored.
    const int p = hex_digit.toInt(&ok, 16);
    if (!ok || p < 0 || p > 15 || hex_digit.size() != 1)
        return;
    prefix_ = p;
    emit prefixChanged();
}

QStringList ConfigUI::device_id_texts() const
{
    QStringList out;
    // With prefix 1 this gives 0x11 to 0x1F. The low digit starts at 1, so ids ending in 0 are not
    // offered.
    for (int low = 1; low <= 15; ++low)
        out << QStringLiteral("0x%1%2").arg(QString::number(prefix_, 16).toUpper(), QString::number(low, 16).toUpper());
    return out;
}

void ConfigUI::set_device_from_text(const QString &text)
{
    bool ok = false;
    // Drops the first two characters, the 0x, and reads the rest as hex: 0x1A becomes 26. The
    // range check is left to set_device_id.
    const int id = text.mid(2).toInt(&ok, 16);
    if (ok)
        set_device_id(id);
}

QStringList ConfigUI::connection_names() const
{
    QStringList out;
    for (CommConnection *c : CommConnection::connections())
        out << c->name;
    return out;
}

QString ConfigUI::connection_name() const
{
    return connection_ ? connection_->name : QString();
}

void ConfigUI::set_connection(CommConnection *connection)
{
    if (connection == connection_)
        return;
    // Detach first: it removes the callback from connection_, which must still be the old one. The
    // rows, the mode callback and the arm holds then move to the new connection. Null is accepted
    // and leaves no callback and no holds.
    detach_mode_callback();
    connection_ = connection;
    for (const auto &row : shared().rows)
        row->set_connection(connection);
    attach_mode_callback();
    refresh_holds();
    emit connectionChanged();
}

void ConfigUI::set_connection_from_name(const QString &name)
{
    if (CommConnection *c = CommConnection::get_connection_with_name(name))
        set_connection(c);
}

void ConfigUI::set_shown(bool shown)
{
    if (shown == shown_flag_)
        return;
    shown_flag_ = shown;
    if (shown) {
        // A connection is picked only when none is set: that of the first product that has one,
        // else the first in the list, else none.
        if (!connection_) {
            CommConnection *first = nullptr;
            for (HSProduct *p : HSProduct::instances())
                if (p->connection()) {
                    first = p->connection();
                    break;
                }
            if (!first && !CommConnection::connections().empty())
                first = CommConnection::connections().front();
            set_connection(first);
        }
        HSProduct::set_all_controls_off();
        refresh_holds();
        hold_refresh_.start();
        mode_poll_.setInterval(timing.mode_poll_ms);
        mode_poll_.start();
    } else {
        // Hiding drops the holds and stops both timers, but queued rows and an open question are
        // left to panel_closed.
        hold_refresh_.stop();
        holds_.clear();
        mode_poll_.stop();
    }
    emit shownChanged();
}

// Stops bulk work and drops its follow-up uncalled, so neither the second run of send_all nor the
// file of an auto-save still working through its rows comes later. An unanswered format question
// is withdrawn too.
void ConfigUI::panel_closed()
{
    row_timer_.stop();
    row_queue_.clear();
    row_queue_done_ = {};
    requests_left_ = 0;
    if (busy_) {
        busy_ = false;
        emit busyChanged();
    }
    if (confirm_device_ != 0 || !confirm_text_.isEmpty()) {
        confirm_device_ = 0;
        confirm_text_.clear();
        emit confirmChanged();
    }
}

std::vector<MasterArmLink *> ConfigUI::held_master_arms() const
{
    std::vector<MasterArmLink *> out;
    for (const auto &[link, hold] : holds_)
        if (hold.holding())
            out.push_back(link);
    return out;
}

// Brings holds_ in line with the master arms paired to arms on the editor's connection. The wanted
// set is empty while the editor is hidden or has no connection, so all holds go. Holds still
// wanted are kept as they are, not dropped and taken again, so this can run on each timer tick.
void ConfigUI::refresh_holds()
{
    std::set<MasterArmLink *> wanted;
    if (shown_flag_ && connection_)
        for (HSProduct *product : ProductArm::instances())
            if (auto *arm = dynamic_cast<ProductArm *>(product); arm && arm->connection() == connection_)
                if (MasterArmLink *link = arm->paired_master_arm())
                    wanted.insert(link);
    for (auto it = holds_.begin(); it != holds_.end();)
        it = wanted.contains(it->first) ? std::next(it) : holds_.erase(it);
    for (MasterArmLink *link : wanted)
        if (!holds_.contains(link))
            holds_.emplace(link, link->hold_stop("configuration editor"));
}

bool ConfigUI::link_up() const
{
    return connection_ && connection_->connected();
}

void ConfigUI::send_mode(int mode)
{
    if (connection_)
        connection_->send(device_id_, static_cast<int>(PacketID::MODE), PacketValue::ints({mode}));
}

// --- Requests and sends ---

void ConfigUI::run_rows(std::vector<PacketUI *> rows, bool send, std::function<void()> then)
{
    // Replaces any run in progress, follow-up included; request_all and send_all test busy_ before
    // they get here. The first row goes out one interval later, and an empty list still ends
    // through the timer, so the follow-up is called then too.
    busy_ = true;
    row_queue_.clear();
    for (PacketUI *row : rows)
        row_queue_.push_back(row);
    row_queue_send_ = send;
    row_queue_done_ = std::move(then);
    requests_left_ = static_cast<int>(row_queue_.size());
    emit busyChanged();
    row_timer_.setInterval(timing.row_interval_ms);
    row_timer_.start();
}

void ConfigUI::request_all()
{
    if (busy_)
        return;
    HSProduct::set_all_controls_off();
    run_rows(shown_, false, {});
}

void ConfigUI::send_all()
{
    if (busy_)
        return;
    QPointer<ConfigUI> self(this);
    // Once the sends are through, a second run requests rows so the board's values can be seen
    // after the send. It reads shown_ at that moment, so a filter changed meanwhile decides which
    // rows are asked for.
    run_rows(shown_, true, [self] {
        if (self)
            self->run_rows(self->shown_, false, {});
    });
}

void ConfigUI::copy_all()
{
    for (PacketUI *row : shown_)
        row->do_copy();
}

void ConfigUI::send_row(QObject *row)
{
    if (auto *r = qobject_cast<PacketUI *>(row)) {
        const QString refused = r->do_send(true);
        set_message(refused);
    }
}

// --- Mode ---

void ConfigUI::mode_received(int mode)
{
    // Feeds the mode into the shared MODE row as if the row had received it, then updates name and
    // lamp. The lamp also decides which mode do_factory_mode sends next.
    if (PacketUI *row = mode_row())
        row->data_received({double(mode)});
    mode_name_ = QString::fromStdString(get_name_of_mode(mode));
    factory_lamp_ = mode == static_cast<int>(Mode::FACTORY);
    emit modeChanged();
}

void ConfigUI::poll_mode()
{
    PacketUI *row = mode_row();
    if (!row || !connection_ || !link_up() || mode_poll_paused_)
        return;
    QPointer<ConfigUI> self(this);
    const int device = device_id_;
    // Counted before the request so a callback finds it already included. The two callbacks and
    // the refusal branch below each take one off; factory_save waits for zero, so an exit that
    // missed this would make it wait out its whole limit.
    ++mode_polls_in_flight_;
    const bool asked = row->prototype().request(
        connection_, device,
        [self, device](int answered, int, const PacketValue &data) {
            if (!self)
                return;
            --self->mode_polls_in_flight_;
            const auto values = data.to_doubles();
            if (answered == device && !values.empty())
                self->mode_received(static_cast<int>(values.front()));
        },
        timing.mode_timeout_ms / 1000.0,
        [self] {
            if (!self)
                return;
            --self->mode_polls_in_flight_;
            // No answer in time: the label falls back to MODE and the lamp goes out, so an old
            // mode is not taken for a current one.
            self->mode_name_ = QStringLiteral("MODE");
            self->factory_lamp_ = false;
            emit self->modeChanged();
        });
    if (!asked)
        --mode_polls_in_flight_;
}

void ConfigUI::attach_mode_callback()
{
    PacketUI *row = mode_row();
    if (!row || !connection_)
        return;
    QPointer<ConfigUI> self(this);
    // Stored beside the handle because device_id_ may change before the callback is removed.
    mode_callback_device_ = device_id_;
    mode_callback_ = row->prototype().set_permanent_callback(connection_, device_id_, [self](int, int, const PacketValue &data) {
        const auto values = data.to_doubles();
        if (self && !values.empty())
            self->mode_received(static_cast<int>(values.front()));
    });
}

void ConfigUI::detach_mode_callback()
{
    if (PacketUI *row = mode_row(); row && connection_ && mode_callback_)
        row->prototype().remove_permanent_callback(connection_, mode_callback_device_, mode_callback_);
    mode_callback_ = 0;
}

void ConfigUI::do_factory_mode()
{
    HSProduct::set_all_controls_off();
    if (!connection_)
        return;
    send_mode(factory_lamp_ ? int(Mode::STANDBY) : int(Mode::FACTORY));
    const double previous = connection_->loop.receive_timeout;
    connection_->loop.receive_timeout = 0.5;
    QPointer<CommConnection> c = connection_;
    QTimer::singleShot(2000, this, [c, previous] {
        if (c)
            c->loop.receive_timeout = previous;
    });
}

void ConfigUI::set_save_status(const QString &text)
{
    save_status_ = text;
    emit statusChanged();
}

void ConfigUI::set_message(const QString &text)
{
    message_ = text;
    emit statusChanged();
}

void ConfigUI::do_save_config()
{
    PacketPrototype *save = shared().packets ? shared().packets->get_by_id(int(PacketID::SAVE)) : nullptr;
    if (!save || !connection_) {
        set_save_status(QStringLiteral("Failed: No Connection"));
        return;
    }
    // Each save takes a new number. The callbacks and the watchdog compare it, so a late answer
    // from an earlier save cannot change the status of this one.
    const int generation = ++save_generation_;
    set_save_status(QStringLiteral("Saving..."));
    QPointer<ConfigUI> self(this);
    const int device = device_id_;
    const auto ours = [device](int answered) { return device == 255 || answered == device; };
    save->request(connection_, device, [self, save, device, ours, generation](int answered, int, const PacketValue &data) {
        if (!self || !ours(answered) || generation != self->save_generation_ || data.to_doubles().empty())
            return;
        // The save counter before the write. Success is judged by reading it again after
        // save_recheck_ms: 41 before and 42 after gives Saved, while 41 again leaves the status
        // alone.
        const double before = data.to_doubles().front();
        self->connection_->send(device, int(PacketID::SAVE), PacketValue::ints({0}));
        QTimer::singleShot(timing.save_recheck_ms, self, [self, save, device, ours, before, generation] {
            if (!self || !self->connection_)
                return;
            save->request(self->connection_, device, [self, ours, before, generation](int answered, int, const PacketValue &data) {
                if (self && ours(answered) && generation == self->save_generation_ && !data.to_doubles().empty()
                    && data.to_doubles().front() > before)
                    self->set_save_status(QStringLiteral("Saved"));
            });
        });
    });
    // The second read has no failure branch; this turns a status still at Saving... into Failed
    // once the time is up.
    QTimer::singleShot(timing.save_watchdog_ms, this, [self, generation] {
        if (self && generation == self->save_generation_ && self->save_status_ == QLatin1String("Saving..."))
            self->set_save_status(QStringLiteral("Failed"));
    });
}

void ConfigUI::async_do_factory_save_config()
{
    // The editor is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while captures belong to the lambda object, which is gone after this statement
    // although the coroutine may still be suspended.
    hc_asyncio::create_task(
        [](QPointer<ConfigUI> self) -> QCoro::Task<> {
            if (self)
                co_await self->factory_save(self->device_id_);
        }(this),
        "configui_factory_save");
}

void ConfigUI::async_do_factory_save_all_config()
{
    hc_asyncio::create_task(
        [](QPointer<ConfigUI> self) -> QCoro::Task<> {
            if (!self)
                co_return;
            const int restore = self->device_id_;
            // Makes boards 1 to 7 the current device in turn. A failed board does not stop the
            // rest; its result reads, say, "Failed: device 3" for 500 ms before the next begins.
            // The device chosen at the start is put back at the end.
            for (int id = 1; id <= 7; ++id) {
                if (!self)
                    co_return;
                self->set_device_id(id);
                co_await self->factory_save(id);
                if (!self)
                    co_return;
                self->set_save_status(self->save_status_ + QStringLiteral(": device %1").arg(id));
                co_await sleep_ms(500);
            }
            if (self)
                self->set_device_id(restore);
        }(this),
        "configui_factory_save_all");
}

// Switches the board to FACTORY mode, waits 100 ms, runs a counted save and reports the outcome as
// both status and result. After each co_await the editor is checked again, because it may have
// been deleted meanwhile. The mode is not set back here.
QCoro::Task<bool> ConfigUI::factory_save(int device_id)
{
    QPointer<ConfigUI> self(this);
    HSProduct::set_all_controls_off();
    set_save_status(QStringLiteral("Factory mode..."));
    QPointer<CommConnection> c = connection_;
    if (!c || !c->connected()) {
        set_save_status(QStringLiteral("Failed: No Connection"));
        co_return false;
    }
    // The MODE written below is confirmed by the next MODE the board sends: a late answer to a
    // mode poll would be taken for it (and the save fail). The poll waits until the save ends,
    // and a poll already asked is answered or timed out first.
    const struct PollPause {
        QPointer<ConfigUI> editor;
        // Runs on each way out, early co_return included, so polling resumes after a failure as
        // well.
        ~PollPause()
        {
            if (editor)
                editor->mode_poll_paused_ = false;
        }
    } poll_pause{self};
    mode_poll_paused_ = true;
    // Steps of 10 ms up to the poll timeout plus 100 ms, so an open poll has time to run out. With
    // a 500 ms timeout the loop ends after at most 61 waits and the save goes on.
    for (int waited = 0; mode_polls_in_flight_ > 0 && waited <= timing.mode_timeout_ms + 100; waited += 10) {
        co_await sleep_ms(10);
        if (!self || !c)
            co_return false;
    }
    PacketValue factory = PacketValue::ints(PacketValue::IntList{int(Mode::FACTORY)});
    const auto mode = co_await c->set2(device_id, int(PacketID::MODE), std::move(factory));
    if (!self)
        co_return false;
    if (!mode || !mode->first) {
        set_save_status(QStringLiteral("Failed"));
        co_return false;
    }
    co_await sleep_ms(100);
    if (!self || !c)
        co_return false;
    set_save_status(QStringLiteral("Saving..."));
    // The editor's counted save: one round, the counter read once before, then read up to 30 times.
    Device board(c, device_id);
    CountedSave how;
    how.tries = 1;
    how.counter_timeout = 0.3;
    how.counter_attempts = 1;
    how.settle = std::chrono::milliseconds(200);
    how.readback_timeout = 0.3;
    how.readback_attempts = 30;
    const CountedSaveResult result = co_await counted_save(board, how);
    if (!self)
        co_return false;
    set_save_status(result.saved() ? QStringLiteral("Saved") : QStringLiteral("Failed"));
    co_return result.saved();
}

void ConfigUI::do_load_config()
{
    if (connection_)
        connection_->send(device_id_, int(PacketID::LOAD), PacketValue());
}

void ConfigUI::do_format_flash()
{
    // Nothing is sent yet: the board is remembered and the question shown, and confirm does the
    // sending. The id is padded to two hex digits, so board 10 reads 0x0A.
    confirm_device_ = device_id_;
    confirm_text_ = QStringLiteral("Format the flash of board 0x%1? Its stored settings are erased.")
                        .arg(QStringLiteral("%1").arg(device_id_, 2, 16, QLatin1Char('0')).toUpper());
    emit confirmChanged();
}

void ConfigUI::confirm(bool yes)
{
    const int device = std::exchange(confirm_device_, 0);
    confirm_text_.clear();
    emit confirmChanged();
    // Only the board the question named; a board changed meanwhile is not formatted.
    if (yes && connection_ && device == device_id_)
        connection_->send(device, int(PacketID::FORMAT), PacketValue());
}

void ConfigUI::control_off()
{
    HSProduct::set_all_controls_off();
}

void ConfigUI::escape_released()
{
    if (open_factory)
        open_factory();
}

// --- Files ---

void ConfigUI::remember_folder(const QString &path)
{
    last_directory_ = QFileInfo(path).absolutePath();
    loadsave::save_settings_or_report(last_directory_.toStdString(), LAST_DIRECTORY, QStringLiteral("The editor's last folder"));
}

// Writes the shown rows only, in their order on screen, so a group, search or filter also decides
// what the file holds. Exceptions are logged and become false, and the folder is remembered only
// after a successful write.
bool ConfigUI::save_path(const QString &path)
{
    try {
        std::vector<nlohmann::ordered_json> rows;
        for (PacketUI *row : shown_)
            rows.push_back(row->record());
        config_file::save(rows, std::filesystem::path(path.toStdU16String()));
    } catch (const std::exception &e) {
        log()->error("Saving {} failed: {}", path.toStdString(), e.what());
        return false;
    }
    remember_folder(path);
    return true;
}

void ConfigUI::save_to_file()
{
    hc_asyncio::create_task(
        [](QPointer<ConfigUI> self) -> QCoro::Task<> {
            filedialog::SaveArgs args;
            args.title = QStringLiteral("Save As");
            args.extensions = {{QStringLiteral("JSON"), {QStringLiteral("json")}}};
            args.context = self;
            if (self && !self->last_directory_.isEmpty())
                args.initial_file = QDir(self->last_directory_).filePath(QStringLiteral("config.json"));
            const auto path = co_await filedialog::save_file_via_dialog(args);
            if (!self || !path)
                co_return;
            self->set_save_status(self->save_path(*path) ? QStringLiteral("Saved %1").arg(QFileInfo(*path).fileName())
                                                         : QStringLiteral("Save Config Failed"));
        }(this),
        "configui_save_to_file");
}

void ConfigUI::save_recent()
{
    auto list = nlohmann::ordered_json::array();
    for (const QString &p : recent_files_)
        list.push_back(p.toStdString());
    loadsave::save_settings_or_report(list, RECENT_FILES, QStringLiteral("The editor's recent files"));
    emit filesChanged();
}

void ConfigUI::add_recent_file(const QString &path)
{
    // Removing before prepending keeps each path once, newest first: adding c to b, a, c gives c,
    // b, a.
    recent_files_.removeAll(path);
    recent_files_.prepend(path);
    while (recent_files_.size() > MAX_RECENT)
        recent_files_.removeLast();
    save_recent();
}

// Reads a file into the rows without sending anything. The path enters the recent list first and
// is taken out again when no records come back, whether the file failed to decode or held none.
bool ConfigUI::load_path(const QString &path)
{
    add_recent_file(path);
    config_file::Records records;
    try {
        if (const auto data = config_file::load(std::filesystem::path(path.toStdU16String())))
            records = config_file::read_records(*data);
    } catch (const std::exception &e) {
        log()->warn("{} does not decode: {}", path.toStdString(), e.what());
    }
    if (records.records.empty()) {
        recent_files_.removeAll(path);
        save_recent();
        set_message(QStringLiteral("%1 holds no configuration.").arg(QFileInfo(path).fileName()));
        return false;
    }
    remember_folder(path);
    current_file_name_ = QFileInfo(path).fileName();
    emit filesChanged();
    // Cleared first so that no tx value of a shown row survives from before the file. Records are
    // then matched by id over all rows, shown or not.
    for (PacketUI *row : shown_)
        row->clear_tx();
    for (const config_file::Record &record : records.records) {
        PacketUI *row = row_by_id(record.id);
        if (!row) {
            log()->warn("{}: no packet with id {} ({}); skipped", path.toStdString(), record.id, record.name);
            continue;
        }
        try {
            row->load_values(record.values);
        } catch (const config_file::FormatError &e) {
            // A record that does not fit its row costs just that record; the load goes on and
            // still returns true.
            log()->warn("{}: {} skipped: {}", path.toStdString(), record.name, e.what());
        }
    }
    set_message({});
    return true;
}

void ConfigUI::load_file()
{
    hc_asyncio::create_task(
        [](QPointer<ConfigUI> self) -> QCoro::Task<> {
            filedialog::FileArgs args;
            args.title = QStringLiteral("Select File");
            args.dialog_id = QStringLiteral("configui");
            args.extensions = {{QStringLiteral("JSON files"), {QStringLiteral("json")}}};
            args.context = self;
            const auto path = co_await filedialog::get_file_via_dialog(args);
            if (self && path)
                self->load_path(*path);
        }(this),
        "configui_load_file");
}

void ConfigUI::do_load_recent_file(const QString &path)
{
    load_path(path);
}

// --- Auto-save ---

QStringList ConfigUI::auto_save_file_names()
{
    QStringList out;
    for (const char *n : {"A", "B", "C", "D", "E", "F", "G"})
        out << QStringLiteral("%1.json").arg(QLatin1String(n));
    out << QStringLiteral("RU2708.json") << QStringLiteral("HS2Base.json") << QStringLiteral("MA_0.json");
    for (const char *n : {"A", "B", "C", "D", "E", "F", "G"})
        out << QStringLiteral("MA_%1.json").arg(QLatin1String(n));
    out << QStringLiteral("MABase.json");
    return out;
}

void ConfigUI::set_auto_save_folder(const QString &folder)
{
    auto_save_folder_ = folder;
    emit autoSaveChanged();
}

void ConfigUI::set_auto_save_file_name(const QString &name)
{
    auto_save_file_name_ = name;
    emit autoSaveChanged();
}

void ConfigUI::get_auto_folder_path()
{
    hc_asyncio::create_task(
        [](QPointer<ConfigUI> self) -> QCoro::Task<> {
            filedialog::FolderArgs args;
            args.title = QStringLiteral("Select Folder");
            args.context = self;
            const auto folder = co_await filedialog::get_folder_via_dialog(args);
            if (self && folder)
                self->set_auto_save_folder(*folder);
        }(this),
        "configui_auto_folder");
}

void ConfigUI::auto_get_and_save_file()
{
    if (auto_save_folder_.isEmpty()) {
        auto_save_status_ = QStringLiteral("No folder selected");
        emit autoSaveChanged();
        return;
    }
    const QString file = QDir(auto_save_folder_).filePath(auto_save_file_name_);
    send_mode(int(Mode::STANDBY));
    auto_save_status_ = QStringLiteral("Requesting all packets...");
    emit autoSaveChanged();
    QPointer<ConfigUI> self(this);
    // request_all returns at once while busy_ is set. Clearing it lets this run replace one in
    // progress, whose follow-up is dropped by run_rows.
    busy_ = false;
    request_all();
    send_mode(int(Mode::STANDBY));
    copy_all();
    // Set after request_all because run_rows overwrites the follow-up with the empty one it is
    // given. The row timer cannot fire in between, since control has not gone back to the event
    // loop.
    row_queue_done_ = [self, file] {
        QTimer::singleShot(timing.auto_save_check_ms, self, [self, file] {
            if (!self)
                return;
            self->auto_save_status_ = QStringLiteral("Saving...");
            emit self->autoSaveChanged();
            self->copy_all();
            int with_data = 0;
            for (PacketUI *row : self->shown_)
                with_data += row->has_rx_data() ? 1 : 0;
            // With no received data at all, no file is written. Otherwise even a partial result is
            // saved and the counts tell how partial: 40 rows with data out of 42 reads "Got 40 of
            // 42 packets."
            if (with_data == 0)
                self->auto_save_status_ = QStringLiteral("Data All Nulls");
            else if (!self->save_path(file))
                self->auto_save_status_ = QStringLiteral("Save Config Failed");
            else
                self->auto_save_status_ = QStringLiteral("Save Config Successful. Got %1 of %2 packets.")
                                              .arg(with_data)
                                              .arg(self->shown_.size());
            emit self->autoSaveChanged();
        });
    };
}

// --- Encoder and protocol ---

void ConfigUI::set_encoder_direction(int direction)
{
    if (!link_up() || (direction != 1 && direction != 2))
        return;
    send_mode(int(Mode::FACTORY));
    QPointer<ConfigUI> self(this);
    const int device = device_id_;
    // The parameters follow after a delay so the mode change goes first. The device is the one at
    // the time of the call, but the link is tested again because it may have dropped. Direction 2
    // sends {2, 0}.
    QTimer::singleShot(timing.encoder_delay_ms, this, [self, device, direction] {
        if (self && self->link_up())
            self->connection_->send(device, int(PacketID::ICMU_PARAMETERS), PacketValue::ints({direction, 0}));
    });
}

void ConfigUI::encoder_zero()
{
    if (!link_up())
        return;
    send_mode(int(Mode::FACTORY));
    QPointer<ConfigUI> self(this);
    const int device = device_id_;
    QTimer::singleShot(timing.encoder_delay_ms, this, [self, device] {
        if (self && self->link_up())
            self->connection_->send(device, int(PacketID::ICMU_PARAMETERS), PacketValue::ints({0, 1}));
    });
}

void ConfigUI::switch_to_zvss()
{
    // Applies to every connection in the list, not just the editor's own.
    for (CommConnection *c : CommConnection::connections())
        c->set_comms_protocol(CommsProtocol::ZVSS);
}

void ConfigUI::switch_to_zvl()
{
    for (CommConnection *c : CommConnection::connections())
        c->set_comms_protocol(CommsProtocol::ZVL);
}

// --- Defaults ---

void ConfigUI::toggle_factory_default(bool down)
{
    factory_default_ = down;
    // A running settings object, if there is one, follows at once; the stored value is what
    // on_layout reads at a later start.
    if (GlobalSettings *settings = GlobalSettings::instance())
        settings->set_factory_mode(down);
    loadsave::save_settings_or_report(down, FACTORY_DEFAULT, QStringLiteral("The factory mode default"));
    emit defaultsChanged();
}

void ConfigUI::toggle_sigfig_default(bool down)
{
    ParameterLine::sigfig_enabled = down;
    loadsave::save_settings_or_report(down, SIGFIG_DEFAULT, QStringLiteral("The significant figures default"));
    // The flag is shared by all lines and setting it emits nothing, so each line is told to
    // announce a change, including lines of rows not on screen.
    for (const auto &row : shared().rows)
        for (ParameterLine *line : row->lines())
            emit line->changed();
    emit defaultsChanged();
}
