#pragma once
// The 3D view on screen: the shared scene (scene base, object library, main view) and one, two or
// four viewports of it, with each viewport's camera preset remembered in
// "view_settings_layout.json". One per process, made at start-up before any product exists.
//
// The file is one JSON object: "layout" (1, 2 or 4), "view_1" ... "view_4" (the view type of each
// viewport) and, for a "Custom" viewport, "view_N_custom" (its orbit home [radius, theta, phi,
// [x, y, z]]). Keys appear once written and every key it was loaded with is kept. A file that is
// no object is kept aside and the first-start defaults apply; restoring the views stops quietly at
// the first entry that is missing or of the wrong kind, keeping what was applied.
#include "HC_Core/loadsave.h"
#include "visualisation/widgets/vis_context.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "visualisation/widgets/vis_widget.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVector3D>

#include <array>
#include <map>

class ViewLayoutManager : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString current_layout READ current_layout NOTIFY current_layout_changed)
    Q_PROPERTY(QColor vertical_separator_colour READ vertical_separator_colour NOTIFY separator_colours_changed)
    Q_PROPERTY(QColor horizontal_separator_colour READ horizontal_separator_colour NOTIFY separator_colours_changed)
    Q_PROPERTY(QObject *viewport1 READ viewport1_object NOTIFY views_changed)
    Q_PROPERTY(QObject *viewport2 READ viewport2_object NOTIFY views_changed)
    Q_PROPERTY(QObject *viewport3 READ viewport3_object NOTIFY views_changed)
    Q_PROPERTY(QObject *viewport4 READ viewport4_object NOTIFY views_changed)
public:
    static constexpr char VIEW_LAYOUT_SETTINGS_FILENAME[] = "view_settings_layout.json";
    static constexpr char LAYOUT[] = "view_layout_manager/ViewLayoutManager.qml";
    // Between two viewports, as the layout file draws it.
    static constexpr double SEPARATOR_WIDTH = 2;

    // Camera directions (Z-up) by view-type name; "Custom" shares "Default"'s and keeps its own
    // camera in the file.
    static const std::map<QString, QVector3D> &view_types();

    // The one manager, or null.
    static ViewLayoutManager *instance;

    // Makes the library, scene base and main view, then restores the saved layout. Throws
    // std::logic_error ending "The ViewLayoutManager has already been initialised!" while one exists.
    explicit ViewLayoutManager(const VisContext &context, QQuickItem *parent = nullptr);
    ~ViewLayoutManager() override;

    ObjectLibrary *object_dict() const { return object_dict_; }
    SceneBase *scene_base() const { return scene_base_; }
    VisWidget *main_vis_widget() const { return main_vis_widget_; }
    // Viewport n (1 to 4), null until first needed.
    ViewportWidget *viewport(int n) const;

    QString current_layout() const { return current_layout_; }
    QColor vertical_separator_colour() const { return vertical_separator_colour_; }
    QColor horizontal_separator_colour() const { return horizontal_separator_colour_; }
    const loadsave::Json &settings() const { return settings_; }

    Q_INVOKABLE void layout_1();
    Q_INVOKABLE void layout_2();
    Q_INVOKABLE void layout_4();

    // Points the viewport's camera along `direction`, shows `view_type`, records it, saves, and
    // makes the view its home. Nothing for no viewport.
    void set_camera_pos(ViewportWidget *viewport, const QVector3D &direction, const QString &view_type);
    // Applies a named view type; false for an unknown name.
    bool set_view_type(ViewportWidget *viewport, const QString &view_type);
    // The viewport's current camera becomes its home and is recorded as its "Custom" view.
    void set_custom_view_type(ViewportWidget *viewport);
    // Shows a saved custom home (not saved again); false when the list is no home.
    bool set_saved_custom_view_type(ViewportWidget *viewport, const loadsave::Json &saved_home);
    void save_view_layout_settings();
    void remove_all_views();

signals:
    void current_layout_changed();
    void separator_colours_changed();
    // The viewports changed (after every layout): the 3D view settings refresh their captions.
    void views_changed();

private:
    void load_user_settings();
    void restore_views();
    ViewportWidget *make_viewport(int n, const QString &view_type);
    void place(ViewportWidget *viewport, int slot);
    // Gives the placed viewports their share of this item.
    void arrange();
    void finish_layout(const QString &layout, int number, const QColor &vertical, const QColor &horizontal);
    QObject *viewport1_object() const { return viewport(1); }
    QObject *viewport2_object() const { return viewport(2); }
    QObject *viewport3_object() const { return viewport(3); }
    QObject *viewport4_object() const { return viewport(4); }

    VisContext context_;
    ObjectLibrary *object_dict_ = nullptr;
    SceneBase *scene_base_ = nullptr;
    VisWidget *main_vis_widget_ = nullptr;
    QPointer<QQuickItem> content_;
    std::array<QPointer<ViewportWidget>, 4> viewports_;
    // What each of the four places shows now.
    std::array<QPointer<ViewportWidget>, 4> slots_;
    QString current_layout_ = QStringLiteral("1");
    QColor vertical_separator_colour_;
    QColor horizontal_separator_colour_;
    loadsave::Json settings_ = loadsave::Json::object();
};
