/*
 * Runs the help side panel: its tabs, its stack of resizable entries and its answer to new faults.
 * HelpLayoutPanel2 ties these together and reuses or creates the hover-help section, the entry
 * stack, the error grid and the notification panel. toggle shows or hides the panel and keeps the
 * main screen's help button and the mouse following in step. open_status_tab, offered to the main
 * screen as a hook, either brings the Status tab forward or marks it red. shutdown must take the
 * panel down before the objects it uses.
 */
#include "hudpanels/modules/help_panels/help_panel.h"

#include "hc_logging.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/modules/help_panels/error_notifications.h"
#include "hudpanels/modules/help_panels/error_summary_grid.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/modules/help_panels/notification_panel.h"
#include "zvstyle_v3/zvstyle.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.help_panels");
    return logger;
}

HelpLayoutPanel *g_layout = nullptr;
HelpLayoutPanel2 *g_panel = nullptr;

double steady_seconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

// ---- entries ----

HelpEntry::HelpEntry(QObject *controller, QString layout, int minimum_height, bool first, QObject *parent)
    : QObject(parent), controller_(controller), layout_(std::move(layout)), minimum_height_(minimum_height), first_(first)
{
}

void HelpEntry::set_entry_height(int height)
{
    if (height == height_)
        return;
    height_ = height;
    emit entry_height_changed();
}

// ---- the entry stack ----

HelpLayoutPanel::HelpLayoutPanel(QObject *parent) : QObject(parent)
{
    if (g_layout)
        throw std::runtime_error("Can only create one instance of HelpLayoutPanel.");
    g_layout = this;
    HelpSection *section = HelpSection::get_instance();
    // The hover-help entry comes first and stays, since remove_layout refuses the first position.
    layouts_.push_back(new HelpEntry(section, QString::fromLatin1(HelpSection::LAYOUT), FIRST_MINIMUM_HEIGHT, true, this));
    resize();
    error_display_ = new ErrorHelpDisplay(this, this);
}

HelpLayoutPanel::~HelpLayoutPanel()
{
    // Deleted while this panel's members still exist; QObject deletes children only after they are
    // gone.
    delete error_display_;
    error_display_ = nullptr;
    if (g_layout == this)
        g_layout = nullptr;
}

HelpLayoutPanel *HelpLayoutPanel::instance()
{
    return g_layout;
}

HelpLayoutPanel *HelpLayoutPanel::get_instance()
{
    if (!g_layout)
        new HelpLayoutPanel(QCoreApplication::instance());
    return g_layout;
}

QObject *HelpLayoutPanel::error_display_object() const
{
    return error_display_;
}

QList<QObject *> HelpLayoutPanel::entry_objects() const
{
    return QList<QObject *>(layouts_.begin(), layouts_.end());
}

void HelpLayoutPanel::set_stack_height(int height)
{
    if (height == stack_height_ || height <= 0)
        return;
    stack_height_ = height;
    emit stack_height_changed();
    resize();
}

bool HelpLayoutPanel::contains(const QObject *controller) const
{
    return std::any_of(layouts_.begin(), layouts_.end(), [&](HelpEntry *e) { return e->controller() == controller; });
}

void HelpLayoutPanel::add_layout(QObject *controller, const QString &layout, int minimum_height)
{
    // The controller is the key, so it gets one entry at most. The resize below gives all entries
    // equal heights again, dropping what was dragged.
    if (!controller || contains(controller))
        return;
    layouts_.push_back(new HelpEntry(controller, layout, std::max(0, minimum_height), false, this));
    resize();
    emit entries_changed();
}

void HelpLayoutPanel::remove_layout(QObject *controller)
{
    const auto it = std::find_if(layouts_.begin(), layouts_.end(), [&](HelpEntry *e) { return e->controller() == controller; });
    if (it == layouts_.end() || it == layouts_.begin())
        return;
    HelpEntry *entry = *it;
    layouts_.erase(it);
    entry->deleteLater();
    resize();
    emit entries_changed();
}

void HelpLayoutPanel::resize()
{
    const int n = int(layouts_.size());
    // Whole-number shares that ignore the minimum heights: 500 over 3 entries gives 166 each and
    // leaves 2 unused.
    for (HelpEntry *e : layouts_)
        e->set_entry_height(stack_height_ / std::max(1, n));
    recompute_pairs();
    if (HelpSection *section = HelpSection::instance())
        section->set_show_icon(n == 1);
}

void HelpLayoutPanel::recompute_pairs()
{
    // Slot i holds the joint height of entries i - 1 and i; slot 0 stays 0. Heights of 200, 200
    // and 100 give 0, 400 and 300.
    paired_heights_.assign(layouts_.size(), 0);
    for (std::size_t i = 1; i < layouts_.size(); ++i)
        paired_heights_[i] = layouts_[i]->entry_height() + layouts_[i - 1]->entry_height();
}

void HelpLayoutPanel::drag_strip(int index, int height)
{
    // Nothing is adjusted for the first entry or while the pair list lags behind the entries.
    if (index <= 0 || index >= int(layouts_.size()) || paired_heights_.size() != layouts_.size())
        return;
    HelpEntry *entry = layouts_[std::size_t(index)];
    HelpEntry *upper = layouts_[std::size_t(index) - 1];
    // The pair's total stays fixed, so the strip moves height between two neighbours only. With a
    // pair of 400 and an upper minimum of 100, asking for 350 leaves 50 above; that is raised to
    // 100 and the entry gets 300. The upper minimum is applied last and so wins when the pair
    // cannot fit both.
    const int pair = paired_heights_[std::size_t(index)];
    int own = std::max(height, entry->minimum_height());
    int above = pair - own;
    if (above <= upper->minimum_height()) {
        above = upper->minimum_height();
        own = pair - above;
    }
    entry->set_entry_height(own);
    upper->set_entry_height(above);
    recompute_pairs();
}

// ---- guides ----

bool GuidesLayout::start(const QString &tutorial)
{
    HCMainBackgroundWidget *main = HCMainBackgroundWidget::instance();
    // start_tour may be unset, and it may itself refuse the tutorial; both count as not started.
    if (!main || !main->services().start_tour || !main->services().start_tour(tutorial)) {
        log()->warn("There is no {} tour to start", tutorial.toStdString());
        return false;
    }
    return true;
}

// ---- the side panel ----

HelpLayoutPanel2::HelpLayoutPanel2(QObject *parent) : QObject(parent), clock(steady_seconds)
{
    if (g_panel)
        throw std::runtime_error("Can only create one instance of HelpLayoutPanel2.");
    g_panel = this;
    help_section_ = HelpSection::get_instance();
    help_layout_ = HelpLayoutPanel::get_instance();
    error_grid_ = ZVErrorSummaryGrid::instance() ? ZVErrorSummaryGrid::instance() : new ZVErrorSummaryGrid(this);
    notifications_ = ZVNotificationPanel::instance() ? ZVNotificationPanel::instance() : new ZVNotificationPanel(this);
    guides_ = new GuidesLayout(this);
    status_colour_ = zvstyle_v3::colors::TRANSPARENT;
}

HelpLayoutPanel2::~HelpLayoutPanel2()
{
    // The section can outlive the panel, so its event filter has to be switched off here.
    if (help_section_)
        help_section_->follow_mouse(false);
    if (auto *main = HCMainBackgroundWidget::instance())
        main->section_3()->remove(this);
    if (g_panel == this)
        g_panel = nullptr;
}

HelpLayoutPanel2 *HelpLayoutPanel2::instance()
{
    return g_panel;
}

HelpLayoutPanel2 *HelpLayoutPanel2::get_instance()
{
    if (!g_panel)
        new HelpLayoutPanel2(QCoreApplication::instance());
    return g_panel;
}

QObject *HelpLayoutPanel2::help_section_object() const
{
    return help_section_;
}
QObject *HelpLayoutPanel2::help_layout_object() const
{
    return help_layout_;
}
QObject *HelpLayoutPanel2::error_grid_object() const
{
    return error_grid_;
}
QObject *HelpLayoutPanel2::notifications_object() const
{
    return notifications_;
}

void HelpLayoutPanel2::set_selected_index(int index)
{
    if (index < HELP_TAB || index > GUIDES_TAB)
        return;
    // Choosing the Status tab again goes through when it is marked, so that the mark can be
    // cleared.
    const bool clear = index == STATUS_TAB && status_colour_ != zvstyle_v3::colors::TRANSPARENT;
    if (index == selected_index_ && !clear)
        return;
    selected_index_ = index;
    // Choosing a marked tab clears its mark.
    if (index == STATUS_TAB)
        status_colour_ = zvstyle_v3::colors::TRANSPARENT;
    emit tab_changed();
    if (index == STATUS_TAB && error_grid_)
        error_grid_->set_shown(true);
}

void HelpLayoutPanel2::toggle(bool state)
{
    HCMainBackgroundWidget *main = HCMainBackgroundWidget::instance();
    if (state) {
        if (!shown_) {
            // The flag changes before the screen is touched, so a toggle called back from there
            // does not insert the panel twice.
            shown_ = true;
            if (main)
                main->section_3()->insert(0, this, QString::fromLatin1(LAYOUT));
            emit shown_changed();
        }
        if (main && !main->hud_help()->button_down())
            main->hud_help()->set_button_down(true);
        help_section_->follow_mouse(true);
    } else {
        if (shown_) {
            shown_ = false;
            if (main)
                main->section_3()->remove(this);
            emit shown_changed();
        }
        if (main && main->hud_help()->button_down())
            main->hud_help()->set_button_down(false);
        help_section_->follow_mouse(false);
    }
}

void HelpLayoutPanel2::open_status_tab()
{
    const double now = clock();
    // A popup needs the setting on and either no earlier popup or more than POPUP_INTERVAL_S since
    // the last. have_opened_ lets the first one through whatever the clock reads.
    if (HelpSection::error_popup_enabled && (!have_opened_ || now - last_opened_time_ > POPUP_INTERVAL_S)) {
        HCMainBackgroundWidget *main = HCMainBackgroundWidget::instance();
        // The time is noted here as well, because the pinned branch below returns without noting
        // it.
        if (!shown_ || (main && !main->hud_help()->button_down())) {
            toggle(true);
            have_opened_ = true;
            last_opened_time_ = now;
        }
        // While pinned, the tab in use stays and the Status tab is only marked.
        if (help_section_->pin_state() && selected_index_ != STATUS_TAB) {
            status_colour_ = zvstyle_v3::colors::WARNING_RED;
            emit tab_changed();
            return;
        }
        have_opened_ = true;
        last_opened_time_ = now;
        // Set directly: set_selected_index would return early if the Status tab were already
        // chosen and unmarked, and the grid would not be refreshed.
        selected_index_ = STATUS_TAB;
        status_colour_ = zvstyle_v3::colors::TRANSPARENT;
        emit tab_changed();
        error_grid_->set_shown(true);
        return;
    }
    // Without a popup the panel stays as it is, and the tab is marked unless it is already
    // selected.
    if (selected_index_ != STATUS_TAB) {
        status_colour_ = zvstyle_v3::colors::WARNING_RED;
        emit tab_changed();
    }
}

namespace help_panels {

Hooks main_screen_hooks()
{
    // The panel is looked up at each call, so the hooks hold no pointer to it and make it on first
    // use.
    return {[](bool on) { HelpLayoutPanel2::get_instance()->toggle(on); },
            [] { HelpLayoutPanel2::get_instance()->open_status_tab(); }};
}

void shutdown()
{
    // The panel's destructor still calls into the help section, so the section goes last. Deleting
    // a null instance does nothing.
    delete HelpLayoutPanel2::instance();
    delete HelpLayoutPanel::instance();
    delete HelpSection::instance();
}

} // namespace help_panels
