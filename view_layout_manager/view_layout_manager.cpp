/*
 * Builds the shared scene and its viewports, places them in an item made from a QML file and keeps
 * the layout and camera choices in a JSON object that is saved on change. The constructor makes
 * the scene parts, then loads the settings, runs one layout function and applies the saved views
 * to the viewports that layout made. Every layout function takes all viewports off screen, reuses
 * or makes those it needs, places them and ends in finish_layout(). viewports_ owns the memory of
 * each viewport's camera across layouts, while slots_ says what is on screen now. settings_ must
 * be filled before a layout runs, because making a viewport reads and extends it.
 */
#include "view_layout_manager/view_layout_manager.h"
#include "HC_Core/save_failures.h"

#include "hc_logging.h"
#include "view_layout_manager/frame_pacer.h"
#include "visualisation/picking/object_library.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/widgets/scene_base.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "visualisation/widgets/vis_widget.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <stdexcept>

ViewLayoutManager *ViewLayoutManager::instance = nullptr;

namespace {

const auto &log()
{
    static const auto logger = getLogger("view_layout_manager");
    return logger;
}

const char *const SLOT_NAMES[] = {"slot_1", "slot_2", "slot_3", "slot_4"};

// The result, such as "view_3", is both the viewport's name and its key in settings_, so the two
// must stay the same string.
QString view_key(int n)
{
    return QStringLiteral("view_%1").arg(n);
}

// The file's home list: [radius, theta, phi, [x, y, z]].
loadsave::Json home_to_json(const QVariantList &home)
{
    // A home of radius 2.5, angles 0.4 and 0.2 and target (0.1, 0.2, 0) becomes [2.5, 0.4, 0.2,
    // [0.1, 0.2, 0.0]]. An entry missing from the list is written as 0, since value() gives an
    // empty QVariant there.
    loadsave::Json list = loadsave::Json::array();
    for (int i = 0; i < 3; ++i)
        list.push_back(home.value(i).toDouble());
    loadsave::Json target = loadsave::Json::array();
    for (const QVariant &v : home.value(3).toList())
        target.push_back(v.toDouble());
    list.push_back(target);
    return list;
}

// Only numbers make a home; anything else gives an empty list, which no orbit accepts.
QVariantList json_to_home(const loadsave::Json &json)
{
    // The size is tested before json[3] is looked at, so [1, 2, 3] is refused without reading past
    // its end.
    if (!json.is_array() || json.size() != 4 || !json[3].is_array() || json[3].size() != 3)
        return {};
    QVariantList home;
    for (int i = 0; i < 3; ++i) {
        // Whole numbers pass as well as fractions: a target of [0, 0, 0] is read as three doubles.
        if (!json[i].is_number())
            return {};
        home.push_back(json[i].get<double>());
    }
    QVariantList target;
    for (const auto &v : json[3]) {
        if (!v.is_number())
            return {};
        target.push_back(v.get<double>());
    }
    // push_back() nests the target as one fourth entry; append() with a list would add its three
    // numbers separately and lose the shape home_to_json() expects.
    home.push_back(target);
    return home;
}

} // namespace

const std::map<QString, QVector3D> &ViewLayoutManager::view_types()
{
    // This vector is about 1.5 long, not 1, so it has to be normalised before it is compared with
    // a unit direction.
    static const QVector3D default_direction(1.2575799653913053f, -0.4432803099920093f, 0.687019066270938f);
    // "Custom" is a known name here, so set_view_type() accepts it and gives the default
    // direction. Code that wants the saved camera must test for "Custom" first, as restore_views()
    // and layout_1() do.
    static const std::map<QString, QVector3D> table{
        {QStringLiteral("Top"), QVector3D(0, 0, 1)},    {QStringLiteral("Left"), QVector3D(0, 1, 0)},
        {QStringLiteral("Right"), QVector3D(0, -1, 0)}, {QStringLiteral("Front"), QVector3D(1, 0, 0)},
        {QStringLiteral("Back"), QVector3D(-1, 0, 0)},  {QStringLiteral("Default"), default_direction},
        {QStringLiteral("Custom"), default_direction},
    };
    return table;
}

ViewLayoutManager::ViewLayoutManager(const VisContext &context, QQuickItem *parent)
    : QQuickItem(parent), context_(context), vertical_separator_colour_(zvstyle_v3::colors::TRANSPARENT),
      horizontal_separator_colour_(zvstyle_v3::colors::TRANSPARENT)
{
    if (instance)
        throw std::logic_error("view_layout_manager ViewLayoutManager(): The ViewLayoutManager has already been initialised!");
    setObjectName(QStringLiteral("ViewLayoutManager"));
    content_ = [&] {
        // The types are registered before the component is loaded, so that the QML file can use
        // them.
        vis_widgets::register_types();
        const QString path = QDir(context_.program_folder).filePath(QString::fromLatin1(LAYOUT));
        QQmlComponent component(context_.engine, QUrl::fromLocalFile(path));
        // As an initial property, "manager" is set before the file's bindings are first evaluated,
        // so they don't see it as null.
        QObject *made = component.createWithInitialProperties({{QStringLiteral("manager"), QVariant::fromValue<QObject *>(this)}});
        auto *item = qobject_cast<QQuickItem *>(made);
        // The cast is null both when nothing was made and when the root is not an item; deleting a
        // null pointer does nothing, so one branch serves both.
        if (!item) {
            delete made;
            throw std::runtime_error("cannot build " + path.toStdString() + ": " + component.errorString().toStdString());
        }
        // The QObject parent decides the lifetime, the parent item decides what is drawn; the
        // content needs both.
        item->setParent(this);
        item->setParentItem(this);
        return item;
    }();
    // The arrangement follows this item's size.
    auto fit = [this] {
        content_->setSize(size());
        arrange();
    };
    // content_ is the context object of both connections, so they end with it and the lambda can't
    // run on an item that is gone.
    connect(this, &QQuickItem::widthChanged, content_, fit);
    connect(this, &QQuickItem::heightChanged, content_, fit);
    object_dict_ = new ObjectLibrary(this);
    scene_base_ = new SceneBase(context_, this, this);
    main_vis_widget_ = new VisWidget(context_, scene_base_, object_dict_, this);
    // The main view owns the base, the picker and the orbit that everything registers with; it is
    // not one of the laid-out viewports.
    main_vis_widget_->setVisible(false);
    instance = this;
    // Drawing the view must not hold up the GUI thread, where the arms' control runs.
    connect(this, &QQuickItem::windowChanged, this, [](QQuickWindow *window) { FramePacer::install(window); });
    // windowChanged reports later changes only. A parent that is already in a window has set it
    // before the connection above was made, so the pacer is installed here too; a null window is
    // accepted.
    FramePacer::install(window());
    // Comes last because the layouts it runs need content_, the scene base and the library.
    load_user_settings();
}

ViewLayoutManager::~ViewLayoutManager()
{
    if (instance == this)
        instance = nullptr;
    // The viewports go before the scene they import, the scene before the library.
    for (auto &viewport : viewports_)
        delete viewport.data();
    // Deleting a child by hand takes it off its parent's list, so the base class destructor
    // doesn't delete it a second time.
    delete main_vis_widget_;
    delete scene_base_;
    delete object_dict_;
}

ViewportWidget *ViewLayoutManager::viewport(int n) const
{
    // Null means either a number outside 1 to 4 or a viewport that no layout has needed yet.
    return n >= 1 && n <= 4 ? viewports_[size_t(n - 1)].data() : nullptr;
}

void ViewLayoutManager::load_user_settings()
{
    // Stays empty when reading throws, which leads to the same first-start defaults as having no
    // settings.
    std::optional<loadsave::Json> loaded;
    try {
        loaded = loadsave::get_settings_object(VIEW_LAYOUT_SETTINGS_FILENAME);
    } catch (const std::exception &e) {
        log()->error("Cannot read {}: {}", VIEW_LAYOUT_SETTINGS_FILENAME, e.what());
    }
    if (loaded && !loaded->is_object()) {
        try {
            // Must happen before the defaults are applied, because layout_1() saves and would
            // write over the file. A failure here is logged and the defaults still apply.
            loadsave::keep_settings_file_aside(VIEW_LAYOUT_SETTINGS_FILENAME, "ViewLayoutManager",
                                               "the view layout settings are not a JSON object");
        } catch (const std::exception &e) {
            log()->error("Cannot keep {} aside: {}", VIEW_LAYOUT_SETTINGS_FILENAME, e.what());
        }
        loaded.reset();
    }
    if (!loaded) {
        // On a new manager this makes viewport 1 alone, so the loop below finds null for 2 to 4
        // and skips them.
        layout_1();
        for (int n = 1; n <= 4; ++n) {
            static const char *const first_types[] = {"Default", "Top", "Left", "Right"};
            if (ViewportWidget *v = viewport(n))
                set_view_type(v, QString::fromLatin1(first_types[n - 1]));
        }
        return;
    }
    // The whole object is taken over, unknown keys included, so later saves write those keys back.
    settings_ = std::move(*loaded);
    const auto layout = settings_.find("layout");
    // A missing entry, the text "4" or the fraction 4.0 all count as 1. So does 3 in the choice
    // below, and finish_layout() then writes 1 in its place.
    const int number = layout != settings_.end() && layout->is_number_integer() ? layout->get<int>() : 1;
    if (number == 2)
        layout_2();
    else if (number == 4)
        layout_4();
    else
        layout_1();
    restore_views();
}

void ViewLayoutManager::restore_views()
{
    // The first entry that is missing or of the wrong kind ends the restore; what was applied stays.
    for (int n = 1; n <= 4; ++n) {
        // In layout 1 viewport 2 is null, so the loop ends there and the file's entries for 2 to 4
        // stay untouched.
        ViewportWidget *v = viewport(n);
        const auto type = settings_.find(view_key(n).toStdString());
        if (!v || type == settings_.end() || !type->is_string())
            return;
        const QString name = QString::fromStdString(type->get<std::string>());
        if (name == QLatin1String("Custom")) {
            const auto saved = settings_.find(view_key(n).toStdString() + "_custom");
            // The entries are already in settings_, so nothing is saved for a custom view here.
            if (saved == settings_.end() || !set_saved_custom_view_type(v, *saved))
                return;
        } else if (!set_view_type(v, name)) {
            return;
        }
    }
}

void ViewLayoutManager::set_camera_pos(ViewportWidget *viewport, const QVector3D &direction, const QString &view_type)
{
    if (!viewport)
        return;
    viewport->orbit()->view_perspective(direction);
    viewport->set_current_view_type(view_type);
    // Only the type is replaced; an earlier "_custom" entry for this viewport stays in settings_.
    settings_[viewport->name().toStdString()] = view_type.toStdString();
    save_view_layout_settings();
    viewport->orbit()->set_home_to_current();
}

bool ViewLayoutManager::set_view_type(ViewportWidget *viewport, const QString &view_type)
{
    const auto it = view_types().find(view_type);
    if (!viewport || it == view_types().end())
        return false;
    set_camera_pos(viewport, it->second, view_type);
    return true;
}

void ViewLayoutManager::set_custom_view_type(ViewportWidget *viewport)
{
    if (!viewport)
        return;
    // The home must be moved first, since home() is what gets written below; otherwise the
    // previous home would be saved.
    viewport->orbit()->set_home_to_current();
    const std::string name = viewport->name().toStdString();
    settings_[name] = "Custom";
    settings_[name + "_custom"] = home_to_json(viewport->orbit()->home());
    viewport->set_current_view_type(QStringLiteral("Custom"));
    save_view_layout_settings();
}

bool ViewLayoutManager::set_saved_custom_view_type(ViewportWidget *viewport, const loadsave::Json &saved_home)
{
    // A refused list returns before the home or the shown type is touched, so the caller can fall
    // back or stop.
    if (!viewport || !viewport->orbit()->set_camera_pos(json_to_home(saved_home)))
        return false;
    viewport->orbit()->set_home_to_current();
    viewport->set_current_view_type(QStringLiteral("Custom"));
    return true;
}

void ViewLayoutManager::save_view_layout_settings()
{
    // The views stay as they are when the file cannot be written; the next change tries again.
    loadsave::save_settings_or_report(settings_, VIEW_LAYOUT_SETTINGS_FILENAME, QStringLiteral("The view layout"));
}

void ViewLayoutManager::remove_all_views()
{
    // Losing the parent item only takes a viewport off screen. The object and its camera live on
    // in viewports_ for the next layout that needs it.
    for (auto &viewport : viewports_)
        if (viewport)
            viewport->setParentItem(nullptr);
    slots_ = {};
}

ViewportWidget *ViewLayoutManager::make_viewport(int n, const QString &view_type)
{
    auto *made = new ViewportWidget(context_, scene_base_, object_dict_, view_key(n), view_type, this);
    // Off screen until place() gives it a parent item.
    made->setParentItem(nullptr);
    // This overwrites the entry without deleting what it pointed to, so the place must be empty:
    // layout_1() deletes the old viewport first, the other layouts call only when viewport(n) is
    // null.
    viewports_[size_t(n - 1)] = made;
    // A new viewport shows its type's preset. The file learns the type only where it holds none
    // for this viewport: a layout built while the file is restored must not overwrite what is
    // still to be read, and a viewport shown without an entry would end the next restore early.
    made->orbit()->view_perspective(view_types().at(view_type));
    made->orbit()->settle();
    made->orbit()->set_home_to_current();
    if (!settings_.contains(made->name().toStdString())) {
        // With a file of {"layout": 2, "view_1": "Front"}, layout_2() makes viewport 2 and adds
        // "view_2": "Top" here, and restore_views() then reads that entry back.
        settings_[made->name().toStdString()] = view_type.toStdString();
        save_view_layout_settings();
    }
    return made;
}

void ViewLayoutManager::place(ViewportWidget *viewport, int slot)
{
    if (!viewport)
        return;
    viewport->setParentItem(content_);
    // Slots count from 1, the array from 0. The viewport gets its position and size only when
    // arrange() runs.
    slots_[size_t(slot - 1)] = viewport;
}

void ViewLayoutManager::arrange()
{
    // Slots 1 and 3 on the left, 2 and 4 on the right; a separator's width between them.
    const double w = width(), h = height();
    // At 1280 by 720 with four viewports, a column is (1280 - 2) / 2 = 639 wide and a row (720 -
    // 2) / 2 = 359 high. The right column starts at 1280 - 639 = 641 and the lower row at 361,
    // which leaves 2 between them.
    const bool two_columns = slots_[1] || slots_[3];
    const bool two_rows = slots_[2] || slots_[3];
    const double column = two_columns ? (w - SEPARATOR_WIDTH) / 2 : w;
    const double row = two_rows ? (h - SEPARATOR_WIDTH) / 2 : h;
    for (size_t i = 0; i < slots_.size(); ++i) {
        ViewportWidget *v = slots_[i];
        if (!v)
            continue;
        const bool right = i == 1 || i == 3, lower = i >= 2;
        v->setPosition({right ? w - column : 0, lower ? h - row : 0});
        // An item still 0 wide gives a column of (0 - 2) / 2 = -1, so sizes are kept from going
        // below zero.
        v->setSize({std::max(0.0, column), std::max(0.0, row)});
    }
}

void ViewLayoutManager::finish_layout(const QString &layout, int number, const QColor &vertical, const QColor &horizontal)
{
    arrange();
    vertical_separator_colour_ = vertical;
    horizontal_separator_colour_ = horizontal;
    emit separator_colours_changed();
    // current_layout_ starts as "1", so a first layout_1() sends no change signal for it.
    if (current_layout_ != layout) {
        current_layout_ = layout;
        emit current_layout_changed();
    }
    // Sent even when the layout is the same, because layout_1() replaces viewport 1 each time.
    emit views_changed();
    settings_["layout"] = number;
    save_view_layout_settings();
}

void ViewLayoutManager::layout_1()
{
    remove_all_views();
    // Read before the old viewport is deleted below. At start-up there is none, so this is empty
    // and restore_views() applies the type from the file instead.
    const QString remembered = viewport(1) ? viewport(1)->current_view_type() : QString();
    std::optional<loadsave::Json> saved_custom;
    if (const auto it = settings_.find("view_1_custom"); it != settings_.end())
        saved_custom = *it;
    delete viewports_[0].data();
    ViewportWidget *v1 = make_viewport(1, QStringLiteral("Default"));
    // A custom camera comes back as it was saved, so what is shown is what the next start restores.
    if (remembered == QLatin1String("Custom") && saved_custom && set_saved_custom_view_type(v1, *saved_custom)) {
        settings_["view_1"] = "Custom";
        save_view_layout_settings();
    } else if (!remembered.isEmpty()) {
        // A named type returns to its preset, so any dragging or zooming done in the old viewport
        // 1 is dropped. "Custom" without a usable saved home also ends here and gets the default
        // direction.
        set_view_type(v1, remembered);
    }
    place(v1, 1);
    finish_layout(QStringLiteral("1"), 1, zvstyle_v3::colors::TRANSPARENT, zvstyle_v3::colors::TRANSPARENT);
}

void ViewLayoutManager::layout_2()
{
    remove_all_views();
    // An existing viewport keeps its type and camera; "Default" and "Top" count only when one has
    // to be made.
    ViewportWidget *v1 = viewport(1) ? viewport(1) : make_viewport(1, QStringLiteral("Default"));
    ViewportWidget *v2 = viewport(2) ? viewport(2) : make_viewport(2, QStringLiteral("Top"));
    place(v1, 1);
    place(v2, 2);
    finish_layout(QStringLiteral("2"), 2, zvstyle_v3::colors::HR_NAVY_OPAQUE, zvstyle_v3::colors::TRANSPARENT);
}

void ViewLayoutManager::layout_4()
{
    remove_all_views();
    ViewportWidget *v1 = viewport(1) ? viewport(1) : make_viewport(1, QStringLiteral("Default"));
    ViewportWidget *v2 = viewport(2) ? viewport(2) : make_viewport(2, QStringLiteral("Top"));
    ViewportWidget *v3 = viewport(3) ? viewport(3) : make_viewport(3, QStringLiteral("Left"));
    ViewportWidget *v4 = viewport(4) ? viewport(4) : make_viewport(4, QStringLiteral("Back"));
    place(v1, 1);
    place(v2, 2);
    place(v3, 3);
    place(v4, 4);
    finish_layout(QStringLiteral("4"), 4, zvstyle_v3::colors::HR_NAVY_OPAQUE, zvstyle_v3::colors::HR_NAVY_OPAQUE);
}
