/*
 * Connects an update runner to the status box and to one line per board. The block owns the runner
 * and forwards its messages, warnings, errors and operator requests to the status box, while each
 * board line picks its own percentage out of the runner's signals. The list of excluded boards
 * lives in the runner, and both the block's switch and the lines' switches edit it there. Each
 * line also runs a coroutine that asks its board for the firmware version until the line is
 * stopped or its product goes. Lines hold a plain reference to the runner and must be deleted
 * before it.
 */
#include "hudpanels/update_modules/updatelayouts/updateprogress_layout.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "products/hs_product.h"

#include <QElapsedTimer>

#include <cmath>

UpdateProgressChild::UpdateProgressChild(int device_id, UpdateBase &runner, HSProduct *product, bool exclude_offered,
                                         bool bar_shown, QObject *parent)
    : QObject(parent), device_id_(device_id), runner_(runner), product_(product), exclude_offered_(exclude_offered),
      bar_shown_(bar_shown)
{
    connect(&runner_, &UpdateBase::on_child_status_percentage, this, &UpdateProgressChild::on_child_status_percentage);
    // Set before the coroutine starts, because poll() clears it on its way out.
    polling_ = true;
    poll(QPointer<UpdateProgressChild>(this), token_);
}

UpdateProgressChild::~UpdateProgressChild()
{
    token_.cancel();
}

QString UpdateProgressChild::device_text() const
{
    return QStringLiteral("Device: ") + UpdateBase::hex_id(device_id_);
}

// Final for this line: the token is not renewed and nothing starts poll() again. The flag drops at
// once, without waiting for the coroutine to wake.
void UpdateProgressChild::stop()
{
    token_.cancel();
    polling_ = false;
}

void UpdateProgressChild::toggle_exclude()
{
    enabled_ = !enabled_;
    QList<int> excluded = runner_.device_update_disabled_list();
    // Removing first keeps the id in the list at most once. With 13 excluded, excluding 14 gives
    // 13, 14 and taking it back gives 13; other boards' entries stay as they are.
    excluded.removeAll(device_id_);
    if (!enabled_)
        excluded.append(device_id_);
    runner_.set_device_update_disabled_list(excluded);
    emit enabled_changed();
}

// Hears the progress of every board of the runner. Its own board at 40 selects the line, its own
// board at 100 deselects it, and progress of another board deselects it too but leaves the
// percentage shown here alone.
void UpdateProgressChild::on_child_status_percentage(int device_id, double percentage)
{
    const bool was = selected_;
    if (device_id == device_id_) {
        percentage_ = percentage;
        emit percentage_changed();
        selected_ = percentage < 100;
    } else {
        selected_ = false;
    }
    if (selected_ != was)
        emit selected_changed();
}

// Static, with its arguments taken by value, because the line can be deleted while the coroutine
// is suspended. After each co_await, self and the token are therefore checked before a member is
// touched.
QCoro::Task<> UpdateProgressChild::poll(QPointer<UpdateProgressChild> self, hc::CancellationToken token)
{
    QElapsedTimer since_answer;
    since_answer.start();
    bool answered_once = false;
    while (self && !token.cancelled()) {
        if (!co_await token.sleep(POLL_PERIOD))
            break;
        if (!self || token.cancelled())
            break;
        HSProduct *product = self->product_.data();
        // The product went: nothing is asked of a board that is no longer the station's.
        if (!product || product->removed()) {
            self->polling_ = false;
            co_return;
        }
        // The line goes online only through an answer, so this fires once more than 1000 ms have
        // passed since the last one. It stands before the sending check, so a line also turns
        // Offline while sending is held off for longer than that.
        if ((!answered_once || since_answer.elapsed() > OFFLINE_AFTER.count()) && self->online_) {
            self->online_ = false;
            self->version_text_ = QStringLiteral("Offline");
            emit self->version_text_changed();
        }
        // While a runner holds sending off the link carries bootloader traffic only.
        CommConnection *link = product->connection();
        // Goes back to the sleep instead of ending, so polling resumes by itself when sending is
        // on again.
        if (!sending_switch::enabled() || !link)
            continue;
        ++self->polls_sent_;
        const RequestReply reply = co_await link->request(self->device_id_, int(PacketID::SOFTWARE_VERSION), 0.2, false);
        if (!self || token.cancelled())
            break;
        if (reply.status != RequestStatus::Reply)
            continue;
        QStringList parts;
        for (double v : reply.data.to_doubles())
            parts << QString::number(std::llround(v));
        answered_once = true;
        since_answer.restart();
        // At most the first three numbers are shown: 3, 1, 12, 7 becomes "3.1.12".
        const QString text = parts.mid(0, 3).join(u'.');
        if (!self->online_ || self->version_text_ != text) {
            self->online_ = true;
            self->version_text_ = text;
            emit self->version_text_changed();
        }
    }
    if (self)
        self->polling_ = false;
}

UpdateProgressLayout::UpdateProgressLayout(std::unique_ptr<UpdateBase> runner, StatusLayout &status, HSProduct *product,
                                           bool exclude_offered, bool bars_shown, QObject *parent)
    : QObject(parent), runner_(std::move(runner)), status_(&status)
{
    UpdateBase *r = runner_.get();
    StatusLayout *s = &status;
    connect(r, &UpdateBase::status_msg_changed, s, &StatusLayout::add_temporary_status);
    connect(r, &UpdateBase::status_persist_msg_changed, s, &StatusLayout::add_persist_status);
    connect(r, &UpdateBase::status_verbose_msg_changed, s, &StatusLayout::add_verbose_status);
    // The signal carries the whole list, so only its last entry is added; adding all would repeat
    // earlier warnings. Errors are handled the same way.
    connect(r, &UpdateBase::status_warnings_changed, s, [s](const QStringList &w) {
        if (!w.isEmpty())
            s->add_warning(w.back());
    });
    connect(r, &UpdateBase::status_errors_changed, s, [s](const QStringList &e) {
        if (!e.isEmpty())
            s->add_error(e.back());
    });
    connect(r, &UpdateBase::status_percentage_changed, this, &UpdateProgressLayout::percentage_changed);
    connect(r, &UpdateBase::on_start_intervention_request, s, &StatusLayout::add_user_intervention_status);
    connect(r, &UpdateBase::on_stop_intervention_request, s, [s] { s->set_intervention_required(false); });
    for (int id : runner_->update_device_id_list())
        children_.push_back(new UpdateProgressChild(id, *runner_, product, exclude_offered, bars_shown, this));
}

UpdateProgressLayout::~UpdateProgressLayout()
{
    // Deletion is explicit because the QObject base would delete the lines only after the runner_
    // member is gone, leaving their references dangling meanwhile.
    clean();
    // The board lines listen to the runner: they go first.
    for (UpdateProgressChild *c : children_)
        delete c;
    children_.clear();
}

// Needed because messages raised while the runner was being constructed came before the
// connections existed. If the status box is gone, only the result is given and on_error is not
// called.
bool UpdateProgressLayout::replay_initial_status(const std::function<void()> &on_error)
{
    if (!status_)
        return runner_->status_errors().isEmpty();
    for (const QString &w : runner_->status_warnings())
        status_->add_warning(w);
    bool ok = true;
    for (const QString &e : runner_->status_errors()) {
        status_->add_error(e);
        ok = false;
        if (on_error)
            on_error();
    }
    return ok;
}

QList<QObject *> UpdateProgressLayout::shown_children() const
{
    QList<QObject *> out;
    if (show_children_)
        for (UpdateProgressChild *c : children_)
            out << c;
    return out;
}

// An empty board list also gives true.
bool UpdateProgressLayout::all_excluded() const
{
    const QList<int> excluded = runner_->device_update_disabled_list();
    for (int id : runner_->update_device_id_list())
        if (!excluded.contains(id))
            return false;
    return true;
}

void UpdateProgressLayout::toggle_enable()
{
    enabled_ = !enabled_;
    runner_->set_update_enabled(enabled_);
    // Only lines that differ are toggled, so a board already excluded stays so when the block is
    // switched off. Switching the block on again takes back every board, including those excluded
    // one by one.
    for (UpdateProgressChild *c : children_)
        if (c->enabled() != enabled_)
            c->toggle_exclude();
    emit enabled_changed();
}

void UpdateProgressLayout::toggle_show()
{
    show_children_ = !show_children_;
    emit show_children_changed();
}

void UpdateProgressLayout::clean()
{
    for (UpdateProgressChild *c : children_)
        c->stop();
}
