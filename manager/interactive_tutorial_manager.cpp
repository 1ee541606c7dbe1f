/*
 * Guides the user through numbered steps drawn over the application's window. Steps register with
 * the single manager once they have a set name and a number, and the manager files them in the
 * tutorial of that name. A tutorial shows the lowest number it has not yet processed, closes it on
 * next_step() and ends when none is left. A shown step puts an overlay on the window whose focus
 * layout lets presses through, runs an action or swallows them. Actions run in a coroutine that
 * waits for the interface before it moves on. The manager must exist before steps register, or
 * they are dropped.
 */
#include "manager/interactive_tutorial_manager.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/loadsave.h"
#include "hc_logging.h"
#include "hc_navigator/hc_navigator.h"
#include "hudpanels/menu_model.h"
#include "zvstyle_v3/zvstyle.h"

#include <QCoro/QCoroTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QtQml>

#include <functional>
#include <stdexcept>

namespace {

// Created on first call rather than at static initialisation, then kept for later calls.
const auto &logger()
{
    static const auto l = getLogger("manager.interactive_tutorial_manager");
    return l;
}

// Set by the manager's constructor and cleared by its destructor, without owning it. Outside that
// span steps find no manager, so they neither register nor reach a tutorial.
InteractiveTutorialManager *g_manager = nullptr;

// What a settings value counts as when read as a yes or no.
bool truthy(const loadsave::Json &v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    // Only emptiness counts here, so the string "false" reads as yes and "" as no.
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty();
    // A JSON null ends here and reads as no.
    return false;
}

// The frame around the focus area, drawn only as large as the area so its blink repaints little.
class FocusFrame : public QQuickPaintedItem {
public:
    static constexpr qreal WIDTH = 4;
    explicit FocusFrame(FocusRelativeLayout *layout) : QQuickPaintedItem(layout), layout_(layout)
    {
        setAntialiasing(true);
    }
    void paint(QPainter *painter) override
    {
        // The colour is read on each paint, so an update() is enough to show a new one.
        QPen pen(layout_->interactive_colour());
        pen.setWidthF(WIDTH);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // The stroke is centred on the rectangle's edge, so the rectangle is inset by half the
        // pen. With a width of 4 it starts at 2 and the stroke covers 0 to 4, which keeps it from
        // being clipped at the item's border.
        painter->drawRoundedRect(QRectF(WIDTH / 2, WIDTH / 2, width() - WIDTH, height() - WIDTH), 6, 6);
    }

private:
    FocusRelativeLayout *layout_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// InteractiveTutorialStep

InteractiveTutorialStep::InteractiveTutorialStep(QQuickItem *parent) : QQuickItem(parent) {}

InteractiveTutorialStep::~InteractiveTutorialStep() = default;

void InteractiveTutorialStep::set_tutorial_set_name(const QString &name)
{
    if (tutorial_set_name_ == name)
        return;
    tutorial_set_name_ = name;
    emit registration_changed();
    try_register();
}

// An invalid QVariant stands for "no number", which is how QML can tell it from step 0.
QVariant InteractiveTutorialStep::step_number_variant() const
{
    return step_number_ ? QVariant(*step_number_) : QVariant();
}

// Takes a QVariant so that the number can also be cleared. A string that converts, such as "2.5",
// counts as a number; an invalid, null or non-numeric value leaves the step without one.
void InteractiveTutorialStep::set_step_number(const QVariant &number)
{
    bool ok = false;
    const double n = number.toDouble(&ok);
    const std::optional<double> value = number.isValid() && !number.isNull() && ok ? std::optional<double>(n) : std::nullopt;
    if (value == step_number_)
        return;
    step_number_ = value;
    emit registration_changed();
    try_register();
}

// The name and the number arrive one at a time and in either order. Both setters call this, the
// first call leaves early, and the one that completes the pair registers the step.
void InteractiveTutorialStep::try_register()
{
    if (tutorial_set_name_.isEmpty() || !step_number_)
        return;
    if (InteractiveTutorialManager *m = InteractiveTutorialManager::instance())
        m->register_tutorial_step(this);
}

// Looked up by name on each call instead of being stored, so the answer turns null once the
// manager is gone.
InteractiveTutorial *InteractiveTutorialStep::tutorial() const
{
    InteractiveTutorialManager *m = InteractiveTutorialManager::instance();
    return m ? m->get_interactive_tutorial(tutorial_set_name_) : nullptr;
}

void InteractiveTutorialStep::show()
{
    set_shown(true);
}

void InteractiveTutorialStep::close()
{
    set_shown(false);
}

// The signal goes out only on a real change, so repeated show() or close() calls are silent.
void InteractiveTutorialStep::set_shown(bool shown)
{
    if (shown_ == shown)
        return;
    shown_ = shown;
    emit shown_changed();
}

// The tutorial moves on from its own current step; nothing here checks that this step is the one.
void InteractiveTutorialStep::next_step()
{
    if (InteractiveTutorial *t = tutorial())
        t->next_step();
}

void InteractiveTutorialStep::cancel_tutorial()
{
    if (InteractiveTutorial *t = tutorial())
        t->cancel_tutorial();
}

// ---------------------------------------------------------------------------------------------
// FocusRelativeLayout

FocusRelativeLayout::FocusRelativeLayout(QQuickItem *parent)
    : QQuickItem(parent), interactive_colour_(zvstyle_v3::colors::ORANGE)
{
    // Without these the presses would go straight to the items below and the handlers here could
    // not hold any back.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
    frame_ = new FocusFrame(this);
    place_frame();
}

// The step calls this every frame while shown. The early return keeps a widget at rest from
// causing a repaint and a signal each time.
void FocusRelativeLayout::set_focus_area(const QRectF &area)
{
    if (focus_area_ == area)
        return;
    focus_area_ = area;
    place_frame();
    emit focus_area_changed();
}

void FocusRelativeLayout::place_frame()
{
    if (!frame_)
        return;
    // An empty area means there is nothing to point at, as on a page, and the frame is hidden.
    frame_->setVisible(!focus_area_.isEmpty());
    // The frame is grown by its own line width so that the line lies just outside the widget. An
    // area at (100, 50) of 80 by 30 gives a frame at (96, 46) of 88 by 38.
    const qreal m = FocusFrame::WIDTH;
    // The layout sits at the window's origin, so window coordinates are its own.
    const QRectF r = focus_area_.adjusted(-m, -m, m, m);
    frame_->setPosition(r.topLeft());
    frame_->setSize(r.size());
    frame_->update();
}

void FocusRelativeLayout::set_is_interactive(bool interactive)
{
    if (is_interactive_ == interactive)
        return;
    is_interactive_ = interactive;
    emit is_interactive_changed();
}

// The blink animation drives this setter, so each new colour repaints just the frame item.
void FocusRelativeLayout::set_interactive_colour(const QColor &colour)
{
    if (interactive_colour_ == colour)
        return;
    interactive_colour_ = colour;
    if (frame_)
        frame_->update();
    emit interactive_colour_changed();
}

// Chooses what a press in the focus area does: when set, the layout takes it and emits
// focus_touched; otherwise it goes on to the widget below.
void FocusRelativeLayout::set_acts_on_touch(bool acts)
{
    if (acts_on_touch_ == acts)
        return;
    acts_on_touch_ = acts;
    emit acts_on_touch_changed();
}

void FocusRelativeLayout::start_animation()
{
    using zvstyle_v3::colors::ORANGE;
    using zvstyle_v3::colors::TRANSPARENT;
    // Built on the first start and reused, so the connection to the colour setter is made once.
    if (!animation_) {
        animation_ = std::make_unique<QVariantAnimation>();
        // ORANGE, TRANSPARENT, ORANGE, TRANSPARENT: half a second each, over and over.
        animation_->setDuration(2000);
        // Key values sit a quarter apart, which is 500 ms of the 2000. Colours in between are
        // interpolated, so the frame fades rather than switches, and equal start and end values
        // let the loop repeat without a jump.
        animation_->setStartValue(ORANGE);
        animation_->setKeyValueAt(0.25, TRANSPARENT);
        animation_->setKeyValueAt(0.5, ORANGE);
        animation_->setKeyValueAt(0.75, TRANSPARENT);
        animation_->setEndValue(ORANGE);
        animation_->setLoopCount(-1);
        connect(animation_.get(), &QVariantAnimation::valueChanged, this,
                [this](const QVariant &v) { set_interactive_colour(v.value<QColor>()); });
    }
    // start() does nothing on a running animation, so stopping first makes the blink begin again
    // at its first colour.
    animation_->stop();
    animation_->start();
}

void FocusRelativeLayout::stop_animation()
{
    if (animation_)
        animation_->stop();
    // Stopping leaves whatever colour was reached, perhaps a transparent one, so the frame is put
    // back to solid orange.
    set_interactive_colour(zvstyle_v3::colors::ORANGE);
}

bool FocusRelativeLayout::animating() const
{
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

// The edges do not count: with left at 100 and right at 180, x = 100 and x = 180 are both outside.
// An empty area contains no point, so a page lets no press through.
bool FocusRelativeLayout::strictly_inside(QPointF p) const
{
    return p.x() > focus_area_.left() && p.x() < focus_area_.right() && p.y() > focus_area_.top() &&
           p.y() < focus_area_.bottom();
}

// A press ends in one of three ways: inside the area it runs the action or passes to the widget
// below, and anywhere else, or on a step that is not interactive, it is swallowed. The scene
// position is used because the focus area is in window coordinates.
void FocusRelativeLayout::mousePressEvent(QMouseEvent *event)
{
    if (is_interactive_ && strictly_inside(event->scenePosition())) {
        if (acts_on_touch_) {
            event->accept();
            emit focus_touched();
            return;
        }
        // Not taken: the press goes on to the real widget under the frame.
        event->ignore();
        emit focus_passed();
        return;
    }
    // Accepting is what blocks the press: an accepted event is not offered to the items
    // underneath.
    event->accept();
}

void FocusRelativeLayout::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void FocusRelativeLayout::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

// Follows the press rules but emits nothing, so a double click does not run the action again or
// report a second pass.
void FocusRelativeLayout::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (is_interactive_ && !acts_on_touch_ && strictly_inside(event->scenePosition())) {
        event->ignore();
        return;
    }
    event->accept();
}

// Swallowed even over the focus area, so the wheel cannot scroll the content under the overlay.
void FocusRelativeLayout::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void FocusRelativeLayout::touchEvent(QTouchEvent *event)
{
    const auto &points = event->points();
    // Only the first touch point decides; further fingers share its fate.
    if (!points.isEmpty() && is_interactive_ && strictly_inside(points.first().scenePosition())) {
        if (acts_on_touch_) {
            // Later updates and the end of the same touch also come through here, so the signal is
            // tied to the beginning. Otherwise one tap would ask for the action several times.
            if (event->type() == QEvent::TouchBegin)
                emit focus_touched();
            event->accept();
            return;
        }
        event->ignore();
        if (event->type() == QEvent::TouchBegin)
            emit focus_passed();
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// RelativeLayoutInteractiveTutorialStep

std::chrono::milliseconds RelativeLayoutInteractiveTutorialStep::ACTION_WAIT{50};
// How long a new tab may take to appear. run_action() counts the tabs again after this wait, and a
// tab that is not there by then ends the tutorial.
std::chrono::milliseconds RelativeLayoutInteractiveTutorialStep::NEW_ITEM_WAIT{500};

RelativeLayoutInteractiveTutorialStep::RelativeLayoutInteractiveTutorialStep(QQuickItem *parent)
    : InteractiveTutorialStep(parent), overlay_(std::make_unique<QQuickItem>())
{
    setObjectName(QStringLiteral("tutorial_step"));
    overlay_->setObjectName(QStringLiteral("tutorial_overlay"));
    // High enough to lie above ordinary siblings in the window's content item.
    overlay_->setZ(1e6);
    focus_layout_ = new FocusRelativeLayout(overlay_.get());
    focus_layout_->setParent(overlay_.get());
    focus_layout_->setObjectName(QStringLiteral("focus_layout"));
    relative_ = new QQuickItem(focus_layout_);
    relative_->setParent(focus_layout_);
    connect(focus_layout_, &FocusRelativeLayout::focus_area_changed, this,
            &RelativeLayoutInteractiveTutorialStep::focus_area_changed);
    // run_action() gets a guarded pointer because the step may be destroyed while the coroutine
    // sleeps.
    connect(focus_layout_, &FocusRelativeLayout::focus_touched, this, [this] {
        run_action(QPointer<RelativeLayoutInteractiveTutorialStep>(this), action_);
    });
}

RelativeLayoutInteractiveTutorialStep::~RelativeLayoutInteractiveTutorialStep()
{
    // The widget this step frames is going (the step goes with it): the overlay must not stay.
    InteractiveTutorial *t = tutorial();
    // The tutorial is cancelled only if it stands on this step; losing any other step leaves it
    // running. Cancelling calls close() on this step once more, which has to happen in this
    // destructor's body, while the overlay and the other members still exist.
    const bool was_current = t && t->current_step() == this;
    close();
    if (was_current)
        t->cancel_tutorial();
    watch_window(nullptr);
}

// Which presses pass changes at once, but the blink is started by show(), which reads the flag
// then.
void RelativeLayoutInteractiveTutorialStep::set_is_interactive(bool interactive)
{
    if (is_interactive_ == interactive)
        return;
    is_interactive_ = interactive;
    focus_layout_->set_is_interactive(interactive);
    emit is_interactive_changed();
}

// A page fills the window and points at no widget, so show() does not ask for a parent item.
void RelativeLayoutInteractiveTutorialStep::set_is_page(bool page)
{
    if (is_page_ == page)
        return;
    is_page_ = page;
    emit is_page_changed();
}

void RelativeLayoutInteractiveTutorialStep::set_reset_menus(bool reset)
{
    if (reset_menus_ == reset)
        return;
    reset_menus_ = reset;
    emit reset_menus_changed();
}

// A non-empty action makes the layout take the press and run it. An empty one leaves the press to
// the framed widget itself.
void RelativeLayoutInteractiveTutorialStep::set_action(const QString &action)
{
    if (action_ == action)
        return;
    action_ = action;
    focus_layout_->set_acts_on_touch(!action_.isEmpty());
    emit action_changed();
}

// Run by advance(). It may be empty, in which case advance() just moves on after the short wait.
void RelativeLayoutInteractiveTutorialStep::set_advance_action(const QString &action)
{
    if (advance_action_ == action)
        return;
    advance_action_ = action;
    emit action_changed();
}

// The name, without extension, of the layout file put on the newest tab. When set, run_action()
// expects its operation to add a tab.
void RelativeLayoutInteractiveTutorialStep::set_attach_step(const QString &name)
{
    if (attach_step_ == name)
        return;
    attach_step_ = name;
    emit action_changed();
}

// Must be "port", "device" or "controller" when a step is attached; tabs_of() throws on other
// names.
void RelativeLayoutInteractiveTutorialStep::set_attach_list(const QString &list)
{
    if (attach_list_ == list)
        return;
    attach_list_ = list;
    emit action_changed();
}

void RelativeLayoutInteractiveTutorialStep::componentComplete()
{
    InteractiveTutorialStep::componentComplete();
    // A copy of the list, because adopt() gives each child a new parent and so changes the one
    // being walked.
    const QList<QQuickItem *> children = childItems();
    for (QQuickItem *c : children)
        adopt(c);
}

void RelativeLayoutInteractiveTutorialStep::itemChange(ItemChange change, const ItemChangeData &value)
{
    InteractiveTutorialStep::itemChange(change, value);
    // Children declared in the layout file are handled by componentComplete(); this covers those
    // added later. The move is queued so that the parent does not change again inside its own
    // change notification. By the time it runs the child may be gone or placed elsewhere, hence
    // the checks.
    if (change == ItemChildAddedChange && isComponentComplete()) {
        QPointer<QQuickItem> child(value.item);
        QPointer<RelativeLayoutInteractiveTutorialStep> self(this);
        QMetaObject::invokeMethod(
            this, [self, child] {
                if (self && child && child->parentItem() == self)
                    self->adopt(child);
            },
            Qt::QueuedConnection);
    }
}

// The first child becomes the step widget. Later ones are logged but still moved, so they are
// drawn in the overlay too.
void RelativeLayoutInteractiveTutorialStep::adopt(QQuickItem *child)
{
    if (step_widget_)
        logger()->info("Already have step widget");
    else {
        step_widget_ = child;
        emit step_widget_changed();
    }
    child->setParentItem(relative_);
}

QQuickItem *RelativeLayoutInteractiveTutorialStep::overlay() const
{
    return shown() ? overlay_.get() : nullptr;
}

// Takes window coordinates. Without a parent item there is nothing to hit.
bool RelativeLayoutInteractiveTutorialStep::collide_with_parent(qreal x, qreal y) const
{
    QQuickItem *p = parentItem();
    if (!p)
        return false;
    return p->mapRectToScene(QRectF(0, 0, p->width(), p->height())).contains(QPointF(x, y));
}

void RelativeLayoutInteractiveTutorialStep::show()
{
    QQuickWindow *win = window();
    // A step whose widget is not (yet) in a window shows nothing; the tutorial waits on it.
    if (!win || (!is_page_ && !parentItem()))
        return;
    // Done before the overlay goes up. A navigator that throws is only logged, so the page still
    // shows.
    if (reset_menus_) {
        if (HCNavigator *nav = HCNavigator::instance()) {
            try {
                nav->reset_to_default();
            } catch (const std::exception &e) {
                logger()->warn("Cannot reset the menus for a tutorial page: {}", e.what());
            }
        }
    }
    overlay_->setParentItem(win->contentItem());
    overlay_->setVisible(true);
    watch_window(win);
    // Places everything now instead of waiting for the next frame signal, so the overlay does not
    // first appear at its old position. shown changes last, when listeners can already find the
    // overlay in place.
    follow_parent();
    if (is_interactive_)
        focus_layout_->start_animation();
    set_shown(true);
}

// Also called on steps that are not shown, by the destructor or a cancelled tutorial, and then
// changes nothing. The overlay is only detached and hidden, so show() can use it again.
void RelativeLayoutInteractiveTutorialStep::close()
{
    focus_layout_->stop_animation();
    watch_window(nullptr);
    overlay_->setParentItem(nullptr);
    overlay_->setVisible(false);
    set_shown(false);
}

void RelativeLayoutInteractiveTutorialStep::watch_window(QQuickWindow *window)
{
    if (window_ == window)
        return;
    // The old connection goes first, so the step follows at most one window at a time.
    QObject::disconnect(frame_connection_);
    window_ = window;
    // Every frame the parent's place in the window is read again: it follows any move of the
    // widget or of anything around it.
    if (window_)
        frame_connection_ = connect(window_, &QQuickWindow::afterAnimating, this,
                                    &RelativeLayoutInteractiveTutorialStep::follow_parent);
}

void RelativeLayoutInteractiveTutorialStep::follow_parent()
{
    if (!window_)
        return;
    QQuickItem *content = window_->contentItem();
    focus_layout_->setPosition(QPointF(0, 0));
    // The layout covers the whole window, not just the widget, since it has to catch the presses
    // outside the focus area.
    focus_layout_->setSize(content->size());
    QQuickItem *p = parentItem();
    // The empty focus area hides the frame and lets no press through, while the step's content
    // gets the whole window.
    if (is_page_ || !p) {
        focus_layout_->set_focus_area(QRectF());
        relative_->setPosition(QPointF(0, 0));
        relative_->setSize(content->size());
        return;
    }
    // Mapped to the scene, so the position takes in every ancestor's offset and scaling. The
    // step's content is then laid exactly over the widget.
    const QRectF r = p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    focus_layout_->set_focus_area(r);
    relative_->setPosition(r.topLeft());
    relative_->setSize(r.size());
}

void RelativeLayoutInteractiveTutorialStep::advance()
{
    run_action(QPointer<RelativeLayoutInteractiveTutorialStep>(this), advance_action_);
}

void RelativeLayoutInteractiveTutorialStep::run_operation(const QString &operation)
{
    if (operation == QLatin1String("open_tab")) {
        // Climbs from the framed widget to the nearest ancestor whose menu_item property holds a
        // MenuItem. This comes before the navigator check because it needs no navigator.
        MenuItem *item = nullptr;
        for (QQuickItem *p = parentItem(); p && !item; p = p->parentItem())
            item = qobject_cast<MenuItem *>(p->property("menu_item").value<QObject *>());
        if (!item)
            throw std::runtime_error("The step sits on no menu tab");
        item->on_state(true);
        return;
    }
    HCNavigator *nav = HCNavigator::instance();
    if (!nav)
        throw std::runtime_error("There is no navigator");
    static const std::map<QString, std::function<void(HCNavigator &)>> operations = {
        {QStringLiteral("reset_to_default"), [](HCNavigator &n) { n.reset_to_default(); }},
        {QStringLiteral("open_settings"), [](HCNavigator &n) { n.open_settings(); }},
        {QStringLiteral("open_ports"), [](HCNavigator &n) { n.open_ports(); }},
        {QStringLiteral("open_tools"), [](HCNavigator &n) { n.open_tools(); }},
        {QStringLiteral("open_controller"), [](HCNavigator &n) { n.open_controller(); }},
        {QStringLiteral("open_devices"), [](HCNavigator &n) { n.open_devices(); }},
        {QStringLiteral("add_port"), [](HCNavigator &n) { n.add_port(); }},
        {QStringLiteral("add_controller"), [](HCNavigator &n) { n.add_controller(); }},
        {QStringLiteral("add_device"), [](HCNavigator &n) { n.add_device(); }},
    };
    // Names must match the table exactly. An unknown one throws, which run_action() turns into the
    // end of the tutorial.
    const auto it = operations.find(operation);
    if (it == operations.end())
        throw std::invalid_argument("Unknown tutorial action " + operation.toStdString());
    it->second(*nav);
}

namespace {

// Throws rather than returning an empty list when the navigator is absent or the name unknown, so
// that neither is mistaken for "no tabs yet".
QList<MenuItem *> tabs_of(const QString &list)
{
    HCNavigator *nav = HCNavigator::instance();
    if (!nav)
        throw std::runtime_error("There is no navigator");
    if (list == QLatin1String("port"))
        return nav->get_port_list();
    if (list == QLatin1String("device"))
        return nav->get_device_list();
    if (list == QLatin1String("controller"))
        return nav->get_controller_list();
    throw std::invalid_argument("Unknown list " + list.toStdString());
}

// Searches depth first, an item before its children, and returns the first match. The model must
// not be null: an item without the property reads as null and would match at once.
QQuickItem *item_drawing(QQuickItem *root, QObject *model)
{
    if (!root)
        return nullptr;
    if (root->property("menu_item").value<QObject *>() == model)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *c : children)
        if (QQuickItem *found = item_drawing(c, model))
            return found;
    return nullptr;
}

} // namespace

// Makes the attach step on the last tab of the list, which is taken to be the newest. The made
// step joins its tutorial through its own name and number, so next_step() can then find it.
InteractiveTutorialStep *RelativeLayoutInteractiveTutorialStep::attach_to_newest_tab()
{
    const QList<MenuItem *> tabs = tabs_of(attach_list_);
    if (tabs.isEmpty())
        throw std::runtime_error("No tab to attach " + attach_step_.toStdString() + " to");
    MenuItem *newest = tabs.back();
    QQuickItem *tab = window() ? item_drawing(window()->contentItem(), newest) : nullptr;
    if (!tab)
        throw std::runtime_error("The newest tab is not on screen");
    QQmlContext *context = qmlContext(this);
    QQmlEngine *engine = qmlEngine(this);
    if (!context || !engine)
        throw std::runtime_error("The step was not made by a layout file");
    // Resolved against the layout file that made this step, not the working directory.
    QQmlComponent component(engine, context->resolvedUrl(QUrl(QStringLiteral("../tutorials/%1.qml").arg(attach_step_))));
    // Creation is split in two so that the tab is already the parent when completeCreate()
    // finishes the bindings and calls componentComplete().
    QObject *made = component.beginCreate(qmlContext(tab) ? qmlContext(tab) : context);
    auto *step = qobject_cast<InteractiveTutorialStep *>(made);
    if (!step) {
        delete made;
        throw std::runtime_error("Cannot make " + attach_step_.toStdString() + ": " +
                                 component.errorString().toStdString());
    }
    // The tab owns the step, so both are destroyed together; the visual parent set next is what
    // the frame follows.
    step->setParent(tab);
    step->setParentItem(tab);
    component.completeCreate();
    // A fifth tab triggers the scroll, a fourth does not.
    if (auto *list = newest->main_tab_panel(); list && tabs.size() > 4)
        emit list->scroll_to_bottom();
    emit attached(step);
    return step;
}

// Runs an operation, attaches a step to the new tab if asked, and moves the tutorial on. Its
// arguments are held by value because it outlives the caller, and self is tested after each sleep
// since the step may have gone meanwhile.
QCoro::Task<> RelativeLayoutInteractiveTutorialStep::run_action(QPointer<RelativeLayoutInteractiveTutorialStep> self,
                                                                QString operation)
{
    QPointer<InteractiveTutorial> tutorial;
    try {
        // A second press during the waits is dropped here, so the operation does not run twice.
        if (!self || self->acting_)
            co_return;
        tutorial = self->tutorial();
        if (!tutorial || !tutorial->running())
            co_return;
        self->acting_ = true;
        // Counted before the operation, to prove later that a tab was added. With 2 ports before,
        // 3 afterwards lets the step be attached; still 2 throws.
        const qsizetype before = self->attach_step_.isEmpty() ? 0 : tabs_of(self->attach_list_).size();
        if (!operation.isEmpty())
            self->run_operation(operation);
        if (!self->attach_step_.isEmpty()) {
            co_await QCoro::sleepFor(NEW_ITEM_WAIT);
            if (!self)
                co_return;
            if (tabs_of(self->attach_list_).size() <= before)
                throw std::runtime_error("No new tab came after New");
            self->attach_to_newest_tab();
        }
        co_await QCoro::sleepFor(ACTION_WAIT);
        if (!self)
            co_return;
        self->acting_ = false;
        // During the wait the user may have cancelled or moved on. Without this check a step that
        // is no longer current would skip another one.
        if (tutorial && tutorial->current_step() == self.data())
            tutorial->next_step();
    } catch (const std::exception &e) {
        // Any failure above lands here and ends the whole tutorial, since the next step may depend
        // on what the operation should have opened. acting_ is cleared so the step can act in a
        // later run.
        logger()->error("The tutorial step failed and the tutorial ends: {}", e.what());
        if (self)
            self->acting_ = false;
        if (tutorial)
            tutorial->cancel_tutorial();
    }
}

// ---------------------------------------------------------------------------------------------
// InteractiveTutorial

InteractiveTutorial::InteractiveTutorial(QString name, InteractiveTutorialManager *manager, QObject *parent)
    : QObject(parent), name_(std::move(name)), manager_(manager)
{
}

// A step registered under a number already in use replaces the earlier one.
void InteractiveTutorial::add_step(double number, InteractiveTutorialStep *step)
{
    steps_[number] = step;
}

std::map<double, InteractiveTutorialStep *> InteractiveTutorial::tutorial_steps() const
{
    std::map<double, InteractiveTutorialStep *> out;
    for (const auto &[n, s] : steps_)
        if (s)
            out[n] = s.data();
    return out;
}

bool InteractiveTutorial::has_steps() const
{
    for (const auto &[n, s] : steps_)
        if (s)
            return true;
    return false;
}

void InteractiveTutorial::start_tutorial()
{
    if (!has_steps())
        throw std::invalid_argument("No tutorials to start");
    // Other tutorials are ended first. If this one is running it is cancelled too, which clears
    // its processed numbers so that it begins from the lowest step.
    if (manager_)
        manager_->starting(this);
    if (running())
        cancel_tutorial();
    if (!show_lowest())
        cancel_tutorial();
}

// The map is sorted by number, and fractions fit between whole ones: 2.5 comes after 2 and before
// 3. Only processed numbers are skipped, so a step 1.5 that registers while 2 is shown comes up
// next. The current step is set before show(), which may itself show nothing yet.
bool InteractiveTutorial::show_lowest()
{
    for (const auto &[n, s] : steps_) {
        if (processed_.contains(n) || !s)
            continue;
        current_number_ = n;
        current_ = s;
        emit current_step_changed();
        s->show();
        return true;
    }
    return false;
}

void InteractiveTutorial::next_step()
{
    if (!current_number_)
        return;
    if (current_)
        current_->close();
    // The number is recorded rather than the step, so the tutorial can go on even if the step has
    // been destroyed.
    processed_.insert(*current_number_);
    current_number_.reset();
    current_.clear();
    if (!show_lowest())
        cancel_tutorial();
}

void InteractiveTutorial::cancel_tutorial()
{
    // Read before the state is cleared. After the last step next_step() has already reset the
    // current number, so the processed ones are what show that a run took place and ended() is
    // due. A cancel with nothing running does not emit ended().
    const bool was_running = current_number_.has_value() || !processed_.empty();
    if (current_)
        current_->close();
    processed_.clear();
    current_number_.reset();
    current_.clear();
    emit current_step_changed();
    if (was_running)
        emit ended();
}

// ---------------------------------------------------------------------------------------------
// OnboardingTourTutorial

bool OnboardingTourTutorial::is_new_installation() const
{
    // A file that does not decode is kept aside by the store and counts as missing.
    const std::optional<loadsave::Json> settings = loadsave::get_settings_object(SETTINGS_FILE);
    if (!settings)
        return true;
    // A missing file means a new installation, but a file with other content, or an object without
    // the flag, does not.
    if (!settings->is_object())
        return false;
    const auto it = settings->find("new_installation");
    return it != settings->end() && truthy(*it);
}

void OnboardingTourTutorial::start_tutorial()
{
    // The flag says the tour was shown: with nothing to show it stays as it was.
    if (!has_steps())
        throw std::invalid_argument("No tutorials to start");
    // Written before the first step shows, so a tour that is broken off still counts as shown.
    loadsave::save_settings_or_report(loadsave::Json{{"new_installation", false}}, SETTINGS_FILE,
                                      QStringLiteral("That the tour was shown"));
    InteractiveTutorial::start_tutorial();
}

// ---------------------------------------------------------------------------------------------
// InteractiveTutorialManager

InteractiveTutorialManager::InteractiveTutorialManager(QObject *parent) : QObject(parent)
{
    if (g_manager)
        throw std::runtime_error("InteractiveTutorialManager instance already exists");
    vtt = new OnboardingTourTutorial(QStringLiteral("onboarding_tour"), this, this);
    mast = new MASetupTutorial(QStringLiteral("ma_setup"), this, this);
    dst = new DeviceSetupTutorial(QStringLiteral("device_setup"), this, this);
    maat = new MAAutoconnectTutorial(QStringLiteral("ma_autoconnect"), this, this);
    tutorials_ = {{vtt->name(), vtt}, {mast->name(), mast}, {dst->name(), dst}, {maat->name(), maat}};
    // Must come before initialise_steps(), because a registering step finds the manager through
    // instance().
    g_manager = this;
    for (InteractiveTutorial *t : {static_cast<InteractiveTutorial *>(maat), static_cast<InteractiveTutorial *>(vtt),
                                   static_cast<InteractiveTutorial *>(mast), static_cast<InteractiveTutorial *>(dst)})
        t->initialise_steps();
}

InteractiveTutorialManager::~InteractiveTutorialManager()
{
    // Open overlays are closed while the tutorials still exist and before instance() turns null.
    for (auto &[name, t] : tutorials_)
        t->cancel_tutorial();
    if (g_manager == this)
        g_manager = nullptr;
}

InteractiveTutorialManager *InteractiveTutorialManager::instance()
{
    return g_manager;
}

// A step without a number, or with a set name no tutorial has, is passed over without an error.
void InteractiveTutorialManager::register_tutorial_step(InteractiveTutorialStep *step)
{
    if (!step || !step->step_number())
        return;
    if (InteractiveTutorial *t = get_interactive_tutorial(step->tutorial_set_name()))
        t->add_step(*step->step_number(), step);
}

InteractiveTutorial *InteractiveTutorialManager::get_interactive_tutorial(const QString &name) const
{
    const auto it = tutorials_.find(name);
    return it == tutorials_.end() ? nullptr : it->second;
}

// False means that no tutorial has this name. A known one without steps throws instead, so callers
// must be ready for both.
bool InteractiveTutorialManager::start_tour(const QString &name) const
{
    InteractiveTutorial *tour = get_interactive_tutorial(name);
    if (!tour)
        return false;
    tour->start_tutorial();
    return true;
}

bool InteractiveTutorialManager::is_new_installation() const
{
    return vtt->is_new_installation();
}

// Unlike start_tour(), a tour without steps is only logged here and nothing reaches the caller.
void InteractiveTutorialManager::start_onboarding()
{
    try {
        vtt->start_tutorial();
    } catch (const std::exception &e) {
        logger()->warn("The onboarding tour does not start: {}", e.what());
    }
}

// Keeps two tutorials from showing steps at once. The one being started is left out, as
// start_tutorial() resets it itself.
void InteractiveTutorialManager::starting(InteractiveTutorial *tutorial)
{
    for (auto &[name, t] : tutorials_)
        if (t != tutorial && t->running())
            t->cancel_tutorial();
}

// ---------------------------------------------------------------------------------------------

namespace tutorials {

void register_types()
{
    // The static makes the registration run once, however often this is called.
    static const bool done = [] {
        qmlRegisterType<InteractiveTutorialStep>("manager.templates", 1, 0, "InteractiveTutorialStep");
        qmlRegisterType<FocusRelativeLayout>("manager.templates", 1, 0, "FocusRelativeLayout");
        qmlRegisterType<RelativeLayoutInteractiveTutorialStep>("manager.templates", 1, 0,
                                                               "RelativeLayoutInteractiveTutorialStep");
        qmlRegisterModule("manager.templates", 1, 0);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace tutorials
