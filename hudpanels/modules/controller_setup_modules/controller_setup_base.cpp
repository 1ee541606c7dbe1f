/*
 * Turns edits on a hand-controller card into calls on the live controller, and the controller's
 * signals back into refreshed fields. The card finds the controller and builds the expanded part
 * on demand. That part holds the gain rows and the mapping editor, whose rows each own two learn
 * buttons. When the controller's edit mapping changes, the editor hands the new mapping to its
 * rows, which cancel running learns before they switch. A row edit changes the mapping and clears
 * its saved flag, while saving, choosing or deleting a mapping and hiding the card also call
 * save_to_file(). Learns share one list of live buttons, because a learn disables the whole
 * controller.
 */
#include "hudpanels/modules/controller_setup_modules/controller_setup_base.h"

#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const auto &log()
{
    static const auto logger = getLogger("controller_setup");
    return logger;
}

// Every learner alive, so that starting one ends any other on the same controller: two learns
// at once would enable the controller while the other still waits.
std::vector<ControlButton *> &learners()
{
    static std::vector<ControlButton *> all;
    return all;
}

// Removed arms are skipped, and the first match wins. A name without a match gives null, which
// set_product() passes on as "no arm".
ProductArm *arm_named(const QString &name)
{
    for (HSProduct *p : ProductArm::instances())
        if (auto *arm = dynamic_cast<ProductArm *>(p); arm && !arm->removed() && arm->product_name() == name)
            return arm;
    return nullptr;
}

} // namespace

// ---- learn button ----

ControlButton::ControlButton(HCController *controller, Getter get, Setter set, QObject *parent)
    : QObject(parent), controller_(controller), get_(std::move(get)), set_(std::move(set))
{
    learners().push_back(this);
}

ControlButton::~ControlButton()
{
    // Leaves the shared list first, so that a later learn() of another button cannot reach this
    // one. The controller is enabled directly instead of through finish(), so no signal leaves a
    // half-destroyed object.
    std::erase(learners(), this);
    if (learning_) {
        token_.cancel();
        if (controller_)
            controller_->set_enabled(true);
    }
}

QString ControlButton::text() const
{
    Input *input = get_ ? get_() : nullptr;
    return input ? input->name() : QString();
}

void ControlButton::learn()
{
    if (!controller_)
        return;
    // Walks a copy of the list: cancel() emits learning_changed, and a slot that creates or
    // destroys a button would change the list during the loop.
    for (ControlButton *other : std::vector<ControlButton *>(learners()))
        if (other != this && other->learning_ && other->controller_ == controller_)
            other->cancel();
    // A restart cancels just the old token and does not call finish(), so the controller is not
    // enabled for a moment between the two learns.
    if (learning_)
        token_.cancel();
    token_ = hc::CancellationToken();
    learning_ = true;
    emit learning_changed();
    // No demand leaves the controller while the operator presses what is to be learned.
    controller_->set_enabled(false);
    // The task gets its own copy of the token. When a restart later replaces token_, the old task
    // still checks the token it was started with.
    hc_asyncio::create_task(run_learn(token_), "controller_setup_learn");
}

QCoro::Task<> ControlButton::run_learn(hc::CancellationToken token)
{
    // Guarded pointers, because the button or the controller may be destroyed while the task is
    // suspended at the co_await below.
    const QPointer<ControlButton> self(this);
    const QPointer<HCController> controller = controller_;
    if (!controller)
        co_return;
    Input *input = co_await controller->next_button_release(token);
    // A cancelled task leaves without finish(): whoever cancelled it has already enabled the
    // controller or started a newer learn, which finish() would end too early.
    if (!self || token.cancelled())
        co_return;
    // With a null input nothing is bound, but finish() below still runs, so the controller does
    // not stay disabled.
    if (input && set_) {
        set_(input);
        emit text_changed();
        emit bound();
    }
    finish();
}

void ControlButton::finish()
{
    // The flag is cleared and the controller enabled before the signal, so slots see the final
    // state. Without a running learn there is no signal.
    const bool was = learning_;
    learning_ = false;
    if (controller_)
        controller_->set_enabled(true);
    if (was)
        emit learning_changed();
}

void ControlButton::cancel()
{
    // The token goes first, so that the waiting task finds it cancelled when it resumes and binds
    // nothing.
    token_.cancel();
    finish();
}

void ControlButton::clear()
{
    // A running learn must end before the unbinding, otherwise the next released input would be
    // bound again.
    if (learning_)
        cancel();
    if (set_)
        set_(nullptr);
    emit text_changed();
    emit bound();
}

// ---- mapping row ----

const QStringList MappingLayout::FACTORY_DEMAND_TYPES{
    QString(),          QStringLiteral("velocity"), QStringLiteral("position"), QStringLiteral("openloop"),
    QStringLiteral("current"), QStringLiteral("pos preset"), QStringLiteral("global"), QStringLiteral("local")};
// The factory list without "openloop" and "current", so set_demand_type() refuses those two
// outside factory mode.
const QStringList MappingLayout::OPERATOR_DEMAND_TYPES{QString(),
                                                       QStringLiteral("velocity"),
                                                       QStringLiteral("position"),
                                                       QStringLiteral("pos preset"),
                                                       QStringLiteral("global"),
                                                       QStringLiteral("local")};

// Exact comparison works for the values next_sign() returns, which are exactly 1, -1 and 0.
// Another value gives an empty text.
QString MappingLayout::sign_text(double sign)
{
    if (sign == 1.0)
        return QStringLiteral("+");
    if (sign == -1.0)
        return QStringLiteral("-");
    if (sign == 0.0)
        return QStringLiteral("&");
    return {};
}

double MappingLayout::next_sign(double sign, double other_sign, bool both_spacemouse_buttons)
{
    if (sign == -1.0)
        return 1.0;
    if (sign == 1.0)
        return both_spacemouse_buttons && other_sign != 0.0 ? 0.0 : -1.0;
    if (sign == 0.0)
        return -1.0;
    return 1.0;
}

MappingLayout::MappingLayout(HCController *controller, int index, QObject *parent)
    : QObject(parent), controller_(controller), index_(index)
{
    const GlobalSettings *settings = GlobalSettings::instance();
    // Factory mode is read once, when the row is made; a later switch does not change the types
    // this row offers.
    demand_types_ = settings && settings->factory_mode() ? FACTORY_DEMAND_TYPES : OPERATOR_DEMAND_TYPES;
    for (int slot = 0; slot < 2; ++slot) {
        // The callbacks look up input_mapping_ when they are called, so the same two buttons serve
        // whichever mapping the row shows. Without a mapping the getter gives null and the setter
        // does nothing.
        learners_[size_t(slot)] = new ControlButton(
            controller,
            [this, slot]() -> Input * {
                if (!input_mapping_)
                    return nullptr;
                return slot == 0 ? input_mapping_->input_1() : input_mapping_->input_2();
            },
            [this, slot](Input *input) {
                if (!input_mapping_)
                    return;
                if (slot == 0)
                    input_mapping_->set_input_1(input);
                else
                    input_mapping_->set_input_2(input);
                edited();
            },
            this);
    }
}

MappingLayout::~MappingLayout() { disconnect(follow_); }

void MappingLayout::set_mapping(ControllerMapping *mapping)
{
    InputMapping *row = mapping ? mapping->input_mapping(index_) : nullptr;
    // The same row again changes nothing, so a running learn on it goes on.
    if (row == input_mapping_)
        return;
    // A learn for the old mapping must not bind into the new one.
    for (ControlButton *learner : learners_)
        if (learner->learning())
            learner->cancel();
    // The old connection must go before the new one is stored in follow_; otherwise changes of the
    // earlier mapping would keep refreshing this row.
    disconnect(follow_);
    input_mapping_ = row;
    if (row)
        follow_ = connect(row, &InputMapping::changed, this, [this] {
            emit changed();
            for (ControlButton *learner : learners_)
                learner->refresh();
        });
    emit changed();
    for (ControlButton *learner : learners_)
        learner->refresh();
}

QString MappingLayout::demand_type() const { return input_mapping_ ? input_mapping_->demand_type_str() : QString(); }

QString MappingLayout::product_name() const { return input_mapping_ ? input_mapping_->device_str() : QString(); }

QStringList MappingLayout::product_names() const
{
    // The empty first entry is the choice "no arm"; set_product() turns it into null.
    QStringList names{QString()};
    for (HSProduct *p : ProductArm::instances())
        if (!p->removed())
            names << p->product_name();
    return names;
}

QString MappingLayout::axis() const { return input_mapping_ ? input_mapping_->axis_str() : QString(); }

QStringList MappingLayout::axis_values() const { return input_mapping_ ? input_mapping_->axis_values() : QStringList(); }

QString MappingLayout::sign_1_text() const { return input_mapping_ ? sign_text(input_mapping_->sign_1()) : QString(); }

QString MappingLayout::sign_2_text() const { return input_mapping_ ? sign_text(input_mapping_->sign_2()) : QString(); }

void MappingLayout::edited()
{
    if (input_mapping_ && input_mapping_->mapping())
        input_mapping_->mapping()->set_saved(false);
}

void MappingLayout::set_demand_type(const QString &type)
{
    // Choosing the type already set is not an edit, so the mapping keeps its saved flag.
    // set_product() and set_axis() do the same.
    if (!input_mapping_ || !demand_types_.contains(type) || type == input_mapping_->demand_type_str())
        return;
    input_mapping_->set_demand_type_str(type);
    edited();
}

void MappingLayout::set_product(const QString &name)
{
    if (!input_mapping_ || name == input_mapping_->device_str())
        return;
    input_mapping_->set_product(name.isEmpty() ? nullptr : arm_named(name));
    edited();
}

void MappingLayout::set_axis(const QString &axis)
{
    if (!input_mapping_ || axis == input_mapping_->axis_str() || !input_mapping_->axis_values().contains(axis))
        return;
    input_mapping_->set_axis_str(axis);
    edited();
}

void MappingLayout::cycle_sign(int slot)
{
    if (!input_mapping_ || (slot != 1 && slot != 2))
        return;
    InputMapping &m = *input_mapping_;
    // True only when both inputs are bound and both are spacemouse buttons; this is what lets
    // next_sign() offer 0.
    const bool both = m.input_1() && m.input_2() && m.input_1()->is_spacemouse_button() &&
                      m.input_2()->is_spacemouse_button();
    // The sign being changed goes first and its partner second, so the arguments swap places for
    // slot 2.
    if (slot == 1)
        m.set_sign_1(next_sign(m.sign_1(), m.sign_2(), both));
    else
        m.set_sign_2(next_sign(m.sign_2(), m.sign_1(), both));
    edited();
}

// ---- mapping editor ----

EditMappingLayout::EditMappingLayout(HCController *controller, QObject *parent) : QObject(parent), controller_(controller)
{
    // The rows must exist before follow_edit_mapping() runs below, since it gives each of them its
    // mapping.
    for (int k = 0; k < ControllerMapping::INPUT_MAPPING_COUNT; ++k)
        rows_[size_t(k)] = new MappingLayout(controller, k, this);
    if (controller) {
        // A change of the mapping list can also alter what is shown, such as whether delete is
        // enabled, so both signals go out.
        connect(controller, &HCController::mappings_changed, this, [this] {
            emit mappings_changed();
            emit shown_changed();
        });
        connect(controller, &HCController::current_edit_mapping_changed, this, &EditMappingLayout::follow_edit_mapping);
    }
    follow_edit_mapping();
}

// The 7 is the length of "default": "default arm" becomes "custom arm". Since a default's own name
// cannot be saved, this gives the operator a usable name to start from. Other names stay as they
// are.
QString EditMappingLayout::proposed_name(const QString &name, bool is_default)
{
    if (is_default && name.startsWith(QLatin1String("default")))
        return QStringLiteral("custom") + name.mid(7);
    return name;
}

// Runs at construction and whenever the controller's edit mapping changes. The links to the
// previous mapping are cut first, so its signals no longer reach this editor. shown_ is set before
// edit_name(), which compares the typed name with it to choose the save button's state.
void EditMappingLayout::follow_edit_mapping()
{
    ControllerMapping *m = controller_ ? controller_->current_edit_mapping() : nullptr;
    disconnect(saved_link_);
    disconnect(name_link_);
    shown_ = m;
    if (m) {
        saved_link_ = connect(m, &ControllerMapping::saved_changed, this, &EditMappingLayout::shown_changed);
        name_link_ = connect(m, &ControllerMapping::name_changed, this, &EditMappingLayout::shown_changed);
    }
    for (MappingLayout *row : rows_)
        row->set_mapping(m);
    edit_name(m ? proposed_name(m->name(), controller_->is_default(m)) : QString());
    emit shown_changed();
}

QStringList EditMappingLayout::mapping_names() const
{
    QStringList names;
    if (controller_)
        for (ControllerMapping *m : controller_->mappings())
            names << m->name();
    return names;
}

QString EditMappingLayout::shown_name() const { return shown_ ? shown_->name() : QStringLiteral("-"); }

bool EditMappingLayout::delete_enabled() const { return shown_ && controller_ && !controller_->is_default(shown_); }

bool EditMappingLayout::unsaved() const { return shown_ && !shown_->saved(); }

QList<QObject *> EditMappingLayout::row_objects() const
{
    QList<QObject *> out;
    for (MappingLayout *row : rows_)
        out << row;
    return out;
}

void EditMappingLayout::choose_mapping(const QString &name)
{
    if (!controller_)
        return;
    // An unknown name leaves both the current and the edited mapping alone.
    ControllerMapping *m = controller_->get_mapping_from_name(name);
    if (!m)
        return;
    // The chosen mapping becomes the one in use as well as the one being edited. The controller's
    // change signal for the latter brings the rows up to date through follow_edit_mapping().
    controller_->set_current_mapping(m);
    controller_->set_current_edit_mapping(m);
    controller_->save_to_file();
}

// Decides the save button from the typed name. A default's name gives a disabled "Save"; the shown
// mapping's own name an enabled "Save". A blank name, or one taken by another mapping, gives a
// disabled "Save As", so no other mapping is overwritten. A free name gives "Save As", enabled if
// a mapping is shown. Trimming serves just the blank test: the lookup takes the text as typed.
void EditMappingLayout::edit_name(const QString &text)
{
    name_text_ = text;
    ControllerMapping *named = controller_ ? controller_->get_mapping_from_name(text) : nullptr;
    if (named && controller_->is_default(named)) {
        save_text_ = QStringLiteral("Save");
        save_enabled_ = false;
    } else if (named && named == shown_) {
        save_text_ = QStringLiteral("Save");
        save_enabled_ = true;
    } else if (text.trimmed().isEmpty() || named) {
        save_text_ = QStringLiteral("Save As");
        save_enabled_ = false;
    } else {
        save_text_ = QStringLiteral("Save As");
        save_enabled_ = shown_ != nullptr;
    }
    emit name_changed();
}

void EditMappingLayout::save()
{
    if (!controller_ || !shown_ || !save_enabled_)
        return;
    // An unchanged name stores the shown mapping in place. A new name creates a mapping from the
    // shown one's contents, and the current mapping's name goes along, or nothing when there is no
    // current mapping.
    if (name_text_ == shown_->name()) {
        shown_->save_to_cache();
        controller_->save_to_file();
    } else {
        const ControllerMapping *current = controller_->current_mapping();
        const std::optional<QString> replaces = current ? std::optional<QString>(current->name()) : std::nullopt;
        controller_->save_new_mapping(name_text_, shown_->save(), replaces);
        controller_->save_to_file();
    }
    // Evaluated again, because after "Save As" the typed name may now belong to an existing
    // mapping, which changes the button's text and state.
    edit_name(name_text_);
    emit shown_changed();
}

void EditMappingLayout::delete_mapping()
{
    // Checked here as well as in delete_enabled(), so a direct call cannot delete a default
    // mapping either.
    if (!controller_ || !shown_ || controller_->is_default(shown_))
        return;
    controller_->delete_mapping(shown_->name());
    controller_->save_to_file();
}

// ---- gain editor ----

ExpandedControllerSetup::ExpandedControllerSetup(HCController *controller, QObject *parent)
    : QObject(parent), controller_(controller), edit_(new EditMappingLayout(controller, this))
{
    // The gain rows are also read again when the mappings or the edited mapping change, not just
    // after a gain edit.
    if (controller) {
        connect(controller, &HCController::gains_changed, this, &ExpandedControllerSetup::gains_changed);
        connect(controller, &HCController::mappings_changed, this, &ExpandedControllerSetup::gains_changed);
        connect(controller, &HCController::current_edit_mapping_changed, this, &ExpandedControllerSetup::gains_changed);
    }
}

// The inverse of the scaling in apply(): stored {0.1, 1, 1, 1} is shown as {10, 1, 1, 100}.
// Elements 0 and 3 are fractions shown as percentages; 1 and 2 are shown as stored. A change to
// one side needs the same change to the other.
ExpandedControllerSetup::Gains ExpandedControllerSetup::shown_gains(const Gains &g)
{
    return {g[0] * 100.0, g[1], g[2], g[3] * 100.0};
}

// which is 0 for the velocity gains and 1 for translation; any other value means rotation, as in
// apply(). Without a controller the defaults are used as they are, being already in shown units.
QVariantList ExpandedControllerSetup::shown(int which) const
{
    Gains g = SHOWN_DEFAULTS;
    if (controller_) {
        const Gains &stored = which == 0   ? controller_->pos_vel_control_gains()
                              : which == 1 ? controller_->kinematic_translate_gains()
                                           : controller_->kinematic_rotate_gains();
        g = shown_gains(stored);
    }
    QVariantList out;
    for (double v : g)
        out << v;
    return out;
}

bool ExpandedControllerSetup::apply(int which, int element, const QString &text)
{
    if (!controller_ || element < 0 || element > 3)
        return false;
    const std::optional<double> typed = input_parsers::finite_number(text);
    if (!typed) {
        log()->info("Gain text '{}' is no number: nothing changed", text.toStdString());
        emit gains_changed(); // the field shows the stored value again
        return false;
    }
    // First the common range, then the element's own. "150" for element 0 becomes 100 and is
    // stored as 1.0; "7" for element 1 passes here and is cut to 5.0 below, and "0" becomes 0.5.
    double value = std::clamp(*typed, 0.0, 100.0);
    // A copy of the whole list, since the setters take all four gains: the three elements not
    // edited are written back unchanged.
    Gains g = which == 0   ? controller_->pos_vel_control_gains()
              : which == 1 ? controller_->kinematic_translate_gains()
                           : controller_->kinematic_rotate_gains();
    switch (element) {
    case 0:
        g[0] = value / 100.0;
        break;
    case 1:
        g[1] = std::clamp(value, 0.5, 5.0);
        break;
    case 2:
        g[2] = value;
        break;
    case 3:
        g[3] = value / 100.0;
        break;
    }
    if (which == 0)
        controller_->set_pos_vel_control_gains(g);
    else if (which == 1)
        controller_->set_kinematic_translate_gains(g);
    else
        controller_->set_kinematic_rotate_gains(g);
    // Lets the field show the stored value in place of the typed one, for example 100 after "150".
    emit gains_changed();
    return true;
}

// ---- card ----

HandControllerCard::HandControllerCard(Finder find, QObject *parent) : OperatorPanel(parent), find_(std::move(find))
{
    // Asks only for an existing front end; making one waits until bind_controller().
    controller_ = find_ ? find_(false) : nullptr;
}

// Does nothing once a controller is bound. If the bound one is destroyed, the guarded pointer
// turns null and the next call looks for one again. The result may still be null.
HCController *HandControllerCard::bind_controller()
{
    if (!controller_ && find_) {
        controller_ = find_(true);
        if (controller_)
            emit controller_changed();
    }
    return controller_;
}

void HandControllerCard::on_shown() { bind_controller(); }

HandControllerCard::~HandControllerCard()
{
    // Learns of the expanded part end here with the controller enabled (their destructors).
    delete part_;
}

ExpandedControllerSetup *HandControllerCard::part()
{
    // Without a controller no part is made and null is returned, so a later call can try again.
    if (!part_ && bind_controller())
        part_ = make_part();
    return part_;
}

void HandControllerCard::set_expanded(bool on)
{
    if (on == expanded_)
        return;
    // If no part can be made, the card stays collapsed and no signal goes out. Collapsing only
    // clears the flag: the part is kept for the next expansion.
    if (on && !part())
        return;
    expanded_ = on;
    emit expanded_changed();
}

void HandControllerCard::on_hidden()
{
    // A learn never outlives the card on screen: the controller drives again.
    if (part_)
        for (ControlButton *learner : part_->findChildren<ControlButton *>())
            if (learner->learning())
                learner->cancel();
    if (controller_)
        controller_->save_to_file();
}
