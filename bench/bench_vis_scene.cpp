// The 3D view at station scale: layout 4 in a 1280x720 window, eight arm models of seven revolute
// joints (a URDF this program writes), every joint changing at 20 Hz. Beside it, in the same run, a
// bare Quick 3D scene with the same nodes, models, geometries and materials, four View3Ds with the
// same cameras and the same update rate: what the station's own layer costs is the difference.
//
// Prints:
// - GUI-thread time of one joint update (set_position to node transform) and of one 20 Hz pass
//   over all 56 joints; targets: p99 per update at most 50 us, all updates at most 3 % of a core;
// - render frame time (synchronise to swap) and whole-process CPU (the software rasteriser's
//   threads included) of both scenes; targets: each within 1.25x of the bare scene's;
// - idle: frames drawn and CPU over 5 s with nothing changing; targets: no frame, under 1 % of a
//   core;
// - the control-send jitter of sixteen arms with controls enabled at 20 Hz (control_load.h) while
//   the view draws; target p99 under 5 ms.
//
// With --morvic7 the station's models are those of eight ProductMorvic7, each in simulator mode on
// its own simulated connection of the real connection-server child, every joint driven by a
// changing VELOCITY demand: the models follow the boards' POSITION replies (20 Hz per joint). The
// update time is then taken from the reply's arrival on the GUI thread to the model's joint turned
// (the arm's own position callback and the model's); the bare scene copies the Morvic models and
// turns its plain nodes as each reply arrives. Idle there means every demand dropped while the
// replies still come: the view draws nothing, and its share of the CPU is what the process takes
// beyond the same time with the view hidden.
//
// Quick 3D draws only with a real GL: run under Xvfb with Mesa (scripts/bench does), never on the
// offscreen platform. --shot=FILE.png saves the station window at the end of its measure, and the
// bare scene's as FILE_bare.png.
#include "built_arm_configurations.h"
#include "control_load.h"
#include "load_measures.h"
#include "products/product_class.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"
#include "view_layout_manager/frame_pacer.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/urdf_loader.h"
#include "zvstyle_v3/widgetkit.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQuick3D/private/qquick3ddefaultmaterial_p.h>
#include <QtQuick3D/private/qquick3dmodel_p.h>
#include <QtQuick3D/private/qquick3dnode_p.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int MODELS = 8;
constexpr int JOINTS = 7;
constexpr int UPDATE_PERIOD_MS = 50; // 20 Hz
constexpr int WARMUP_MS = 2000;
constexpr int MEASURE_MS = 10000;
constexpr int IDLE_SETTLE_MS = 1000;
constexpr int IDLE_MS = 5000;
constexpr int CONTROL_WARMUP_MS = 3000;
const QSize WINDOW_SIZE(1280, 720);

using Clock = std::chrono::steady_clock;

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Seven revolute joints in a chain; each link a cylinder with a box at its joint.
QString write_test_urdf(const QString &folder)
{
    QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<robot name=\"bench_arm\">\n"
                                  "  <material name=\"grey\"><color rgba=\"0.6 0.6 0.65 1\"/></material>\n"
                                  "  <material name=\"orange\"><color rgba=\"0.9 0.45 0.1 1\"/></material>\n");
    for (int k = 0; k <= JOINTS; ++k) {
        text += QStringLiteral("  <link name=\"%1\">\n"
                               "    <visual><origin xyz=\"0 0 0.05\"/><geometry><cylinder radius=\"0.03\" length=\"0.1\"/></geometry>"
                               "<material name=\"grey\"/></visual>\n"
                               "    <visual><geometry><box size=\"0.07 0.07 0.04\"/></geometry><material name=\"orange\"/></visual>\n"
                               "  </link>\n")
                    .arg(k == 0 ? QStringLiteral("base_link") : QStringLiteral("link_%1").arg(k));
    }
    for (int k = 1; k <= JOINTS; ++k) {
        const QString parent = k == 1 ? QStringLiteral("base_link") : QStringLiteral("link_%1").arg(k - 1);
        text += QStringLiteral("  <joint name=\"joint_%1\" type=\"revolute\">\n"
                               "    <parent link=\"%2\"/><child link=\"link_%1\"/>\n"
                               "    <origin xyz=\"0 0 0.1\"/><axis xyz=\"%3\"/>\n"
                               "    <limit lower=\"-3\" upper=\"3\" effort=\"1\" velocity=\"1\"/>\n"
                               "  </joint>\n")
                    .arg(k)
                    .arg(parent)
                    .arg(k % 2 ? QStringLiteral("0 0 1") : QStringLiteral("0 1 0"));
    }
    text += QStringLiteral("</robot>\n");
    const QString path = QDir(folder).filePath(QStringLiteral("bench_arm.urdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

// Render frame times (synchronise to swap) and the number of frames of one window.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow &window)
    {
        // Direct: on the render thread where there is one, before and after the frame.
        QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window,
                         [this] { start_ = Clock::now(); }, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
            std::lock_guard lock(mutex_);
            frames_.push_back(ms);
        }, Qt::DirectConnection);
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }
    std::vector<double> frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    Clock::time_point start_;
    std::mutex mutex_;
    std::vector<double> frames_;
};

struct Counts {
    int nodes = 0;
    int models = 0;
    int materials = 0;
};

void count(QQuick3DObject *object, Counts &c)
{
    if (auto *model = qobject_cast<QQuick3DModel *>(object)) {
        ++c.models;
        auto list = model->materials();
        c.materials += int(list.count(&list));
    } else if (qobject_cast<QQuick3DNode *>(object)) {
        ++c.nodes;
    }
    for (QQuick3DObject *child : object->childItems())
        count(child, c);
}

void copy_transform(const QQuick3DNode *from, QQuick3DNode *to)
{
    to->setPosition(from->position());
    to->setRotation(from->rotation());
    to->setScale(from->scale());
}

// A plain geometry with the same data (a geometry belongs to the one window it is drawn in).
QQuick3DGeometry *copy_geometry(const QQuick3DGeometry *from, QObject *owner)
{
    if (!from)
        return nullptr;
    auto *copy = new QQuick3DGeometry();
    copy->setParent(owner);
    copy->setVertexData(from->vertexData());
    copy->setIndexData(from->indexData());
    copy->setStride(from->stride());
    copy->setPrimitiveType(from->primitiveType());
    copy->setBounds(from->boundsMin(), from->boundsMax());
    for (int i = 0; i < from->attributeCount(); ++i)
        copy->addAttribute(from->attribute(i));
    return copy;
}

// The same tree of plain Quick 3D nodes and models (with plain geometries of the same data and plain
// materials of the same colours) under `to`; `mirrors` maps every node to its copy.
void mirror(QQuick3DObject *from, QQuick3DNode *to, std::map<QQuick3DObject *, QQuick3DNode *> &mirrors)
{
    for (QQuick3DObject *child : from->childItems()) {
        QQuick3DNode *copy = nullptr;
        if (auto *model = qobject_cast<QQuick3DModel *>(child)) {
            auto *plain = new QQuick3DModel(to);
            plain->setGeometry(copy_geometry(model->geometry(), plain));
            auto source_list = model->materials();
            auto list = plain->materials();
            for (qsizetype i = 0; i < source_list.count(&source_list); ++i) {
                auto *material = new QQuick3DDefaultMaterial(plain);
                material->setCullMode(QQuick3DMaterial::NoCulling);
                if (auto *original = qobject_cast<QQuick3DDefaultMaterial *>(source_list.at(&source_list, i))) {
                    material->setLighting(original->lighting());
                    material->setDiffuseColor(original->diffuseColor());
                    material->setEmissiveFactor(original->emissiveFactor());
                    material->setSpecularAmount(original->specularAmount());
                    material->setOpacity(original->opacity());
                }
                list.append(&list, material);
            }
            copy = plain;
        } else if (qobject_cast<QQuick3DNode *>(child)) {
            copy = new QQuick3DNode(to);
        } else {
            continue;
        }
        copy_transform(static_cast<QQuick3DNode *>(child), copy);
        mirrors[child] = copy;
        mirror(child, copy, mirrors);
    }
}

struct Updates {
    std::vector<double> joint_us; // one joint update each
    std::vector<double> pass_us;  // one 20 Hz pass over every joint each
    // The passes only drive the boards: the updates' own time is what counts.
    bool passes_drive_boards = false;
    // What one joint update is timed from.
    const char *timed = "GUI thread";
    void reset()
    {
        joint_us.clear();
        pass_us.clear();
    }
};

struct Figures {
    double joint_p50 = 0, joint_p99 = 0, pass_p99 = 0, update_share = 0;
    double frames_per_s = 0, frame_p50 = 0, frame_p99 = 0, cores = 0, gui_cores = 0;
};

// Shows `window`, runs `pass` at 20 Hz, measures after a warm-up, hides it again.
Figures measure(const char *name, QQuickWindow &window, FrameClock &frames, Updates &updates, const std::function<void(double)> &pass,
                const QString &shot = {})
{
    window.show();
    QElapsedTimer since;
    since.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(UPDATE_PERIOD_MS);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto t0 = Clock::now();
        pass(double(since.elapsed()) * 1e-3);
        updates.pass_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    });
    ticker.start();
    run_for(WARMUP_MS);
    updates.reset();
    frames.reset();
    const double cpu0 = process_cpu_seconds(), gui0 = cpu_seconds(RUSAGE_THREAD);
    const auto t0 = Clock::now();
    run_for(MEASURE_MS);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    Figures f;
    f.cores = (process_cpu_seconds() - cpu0) / elapsed;
    f.gui_cores = (cpu_seconds(RUSAGE_THREAD) - gui0) / elapsed;
    ticker.stop();
    const std::vector<double> drawn = frames.frames();
    f.joint_p50 = percentile(updates.joint_us, 0.5);
    f.joint_p99 = percentile(updates.joint_us, 0.99);
    f.pass_p99 = percentile(updates.pass_us, 0.99);
    double busy_us = 0;
    for (double us : updates.passes_drive_boards ? updates.joint_us : updates.pass_us)
        busy_us += us;
    f.update_share = busy_us * 1e-6 / elapsed;
    f.frames_per_s = double(drawn.size()) / elapsed;
    f.frame_p50 = percentile(drawn, 0.5);
    f.frame_p99 = percentile(drawn, 0.99);
    std::printf("%s: %zu joint updates, %.1f frames/s over %.1f s\n", name, updates.joint_us.size(), f.frames_per_s, elapsed);
    if (updates.passes_drive_boards)
        std::printf("  joint update (%s): p50 %.1f us, p99 %.1f us; updates in all %.3f %% of a core\n", updates.timed, f.joint_p50,
                    f.joint_p99, f.update_share * 100);
    else
        std::printf("  joint update (GUI thread): p50 %.1f us, p99 %.1f us; a pass over all %d joints: p99 %.1f us; "
                    "updates in all %.3f %% of a core\n",
                    f.joint_p50, f.joint_p99, MODELS * JOINTS, f.pass_p99, f.update_share * 100);
    std::printf("  render frame: p50 %.1f ms, p99 %.1f ms; process CPU %.2f cores (GUI thread %.2f)\n", f.frame_p50, f.frame_p99,
                f.cores, f.gui_cores);
    if (!shot.isEmpty())
        window.grabWindow().save(shot);
    window.hide();
    run_for(300);
    return f;
}

// Eight ProductMorvic7 with their models in the main view, each switched to simulator mode on its
// own simulated connection of the connection server. A joint's POSITION reply is stamped on arrival
// (a permanent callback: an arm attaches those before its heartbeat callbacks) and again after the
// arm's heartbeat callbacks, the model's among them; the time between counts as one update when the
// reply turned the model's joint.
class Morvic7Arms {
public:
    explicit Morvic7Arms(Updates &updates) : updates_(updates) {}
    ~Morvic7Arms()
    {
        for (auto &p : products_)
            p->remove_self();
    }

    // False, with the reason printed, when an arm could not be made or switched in time.
    bool start(VisWidget *view)
    {
        const ProductClass *cls = ProductClass::find(QStringLiteral("ProductMorvic7"));
        if (!cls) {
            std::fprintf(stderr, "no ProductMorvic7 class\n");
            return false;
        }
        vis_arms::install_arm_models(view);
        for (int m = 0; m < MODELS; ++m) {
            products_.push_back(cls->create());
            auto *arm = dynamic_cast<ProductArm *>(products_.back().get());
            auto *model = arm ? dynamic_cast<VisArm *>(arm->visualisation.get()) : nullptr;
            if (!model || !model->arm() || model->arm()->joint_dict.empty()) {
                std::fprintf(stderr, "ProductMorvic7 %d has no model\n", m);
                return false;
            }
            arm->name.set(QStringLiteral("Morvic %1").arg(m + 1));
            model->set_position(0.5 * (m % 4) - 0.75, 0.6 * (m / 4) - 0.3, 0);
            for (const auto &[device_id, joint_name] : arm->DEVICE_ID_TO_JOINT())
                if (scene3d::UrdfJoint *joint = model->arm()->joint(joint_name); joint && joint->motion())
                    watch(*arm, device_id, joint);
        }
        // The control load's arms have no table entry: they are made without models.
        vis_arms::uninstall_arm_models();
        int up = 0, failed = 0;
        for (auto &p : products_) {
            [](ProductArm *arm, int *up, int *failed) -> QCoro::Task<> {
                bool on = false;
                try {
                    on = co_await arm->enable_simulator_mode();
                    // Full duplex, as the control load's links: on a half-duplex link each batch
                    // waits for the link transforms simulated boards never send, and the joints
                    // would be polled at a few hertz instead of at the models' 20 Hz.
                    if (on && arm->connection())
                        arm->connection()->set_half_duplex(false);
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(arm->name.get().value_or(QString())), e.what());
                }
                ++*(on ? up : failed);
            }(static_cast<ProductArm *>(p.get()), &up, &failed);
        }
        QElapsedTimer waited;
        waited.start();
        while (up + failed < MODELS && waited.elapsed() < 60000)
            run_for(50);
        if (up < MODELS) {
            std::fprintf(stderr, "only %d of %d ProductMorvic7 went into simulator mode\n", up, MODELS);
            return false;
        }
        return true;
    }

    // Every joint's VELOCITY demand, changing with t; scale 0 stops them all.
    void drive(double t, double scale)
    {
        size_t k = 0;
        for (auto &p : products_) {
            auto *arm = static_cast<ProductArm *>(p.get());
            for (int device_id : arm->joint_device_ids())
                arm->set_velocity(device_id, scale * 0.4 * std::cos(2 * std::numbers::pi * 0.25 * t + 0.7 * double(k++)));
        }
    }

    // Called with the joint's index (in model_joints()) after a reply turned it: the bare scene
    // follows the same replies with its plain nodes.
    std::function<void(size_t)> follower;

    // POSITION replies of the watched joints so far.
    long replies() const { return replies_; }

    // Every latched demand dropped: the arms hold still and send no demands.
    void release()
    {
        for (auto &p : products_)
            static_cast<ProductArm *>(p.get())->set_controls_off();
    }

    std::vector<scene3d::UrdfJoint *> model_joints() const
    {
        std::vector<scene3d::UrdfJoint *> out;
        for (const auto &w : watched_)
            out.push_back(w->joint);
        return out;
    }

private:
    struct Watched {
        scene3d::UrdfJoint *joint = nullptr;
        size_t index = 0;
        Clock::time_point arrived{};
        bool turned = false;
    };

    void watch(ProductArm &arm, int device_id, scene3d::UrdfJoint *joint)
    {
        watched_.push_back(std::make_unique<Watched>(Watched{joint, watched_.size()}));
        Watched *w = watched_.back().get();
        const int position = int(PacketID::POSITION);
        arm.set_permanent_callback(device_id, position, [w, this](int, int, const PacketValue &) {
            w->arrived = Clock::now();
            w->turned = false;
            ++replies_;
        });
        QObject::connect(joint->motion(), &QQuick3DNode::rotationChanged, joint->motion(), [w] { w->turned = true; });
        QObject::connect(joint->motion(), &QQuick3DNode::positionChanged, joint->motion(), [w] { w->turned = true; });
        // Registered after the model's: runs after it. The same frequency adds no polling.
        arm.add_heartbeat_callback(device_id, position, [w, this](int, int, const PacketValue &) {
            if (w->turned) {
                updates_.joint_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - w->arrived).count());
                if (follower)
                    follower(w->index);
            }
            w->turned = false;
        }, VisArm::POSITION_FREQUENCY);
    }

    Updates &updates_;
    long replies_ = 0;
    std::vector<std::unique_ptr<HSProduct>> products_;
    std::vector<std::unique_ptr<Watched>> watched_;
};

const char *verdict(bool met) { return met ? "met" : "NOT met"; }

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    bool morvic7 = false;
    QString shot;
    for (int k = 1; k < argc; ++k) {
        const QString a = QString::fromLocal8Bit(argv[k]);
        if (a == QLatin1String("--morvic7"))
            morvic7 = true;
        else if (a.startsWith(QLatin1String("--shot=")))
            shot = a.mid(7);
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || QGuiApplication::platformName() == QLatin1String("minimal")) {
        std::fprintf(stderr, "Quick 3D draws nothing on the %s platform: run under Xvfb\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    use_built_codec_library();
    TempHome home;
    QTemporaryDir assets;
    const QString root = QStringLiteral(HC_BUILD_ROOT);
    const QString urdf = write_test_urdf(assets.path());
    if (urdf.isEmpty()) {
        std::fprintf(stderr, "cannot write the test URDF\n");
        return 1;
    }

    QQmlEngine engine;
    zvstyle_v3::install(engine, root);

    // The station's view: the layout manager in layout 4 with the models under the main view's base.
    QQuickWindow station;
    station.resize(WINDOW_SIZE);
    station.setColor(Qt::black);
    ViewLayoutManager manager(VisContext{&engine, root}, station.contentItem());
    // The window's content item takes its size only once shown: the views get theirs now.
    manager.setSize(QSizeF(WINDOW_SIZE));
    manager.layout_4();
    QQuick3DNode *base = manager.main_vis_widget()->base();
    // Declared before the arms: the arms go first, the server after them.
    control_load::ControlLoad control;
    Updates updates, arm_updates;
    arm_updates.passes_drive_boards = updates.passes_drive_boards = morvic7;
    arm_updates.timed = "GUI thread, POSITION reply to the model's joint turned";
    updates.timed = "GUI thread, node turned";
    Morvic7Arms morvics(arm_updates);
    std::unique_ptr<SelectedDeviceManager> selection;
    scene3d::UrdfLoader loader(assets.path());
    std::vector<std::unique_ptr<scene3d::UrdfModel>> models;
    std::vector<scene3d::UrdfJoint *> joints;
    if (morvic7) {
        use_built_arm_configurations();
        register_product_classes();
        arm_assets_folder::set_folder(root + QStringLiteral("/visualisation/assets"));
        selection = std::make_unique<SelectedDeviceManager>();
        if (!control.start_server(QStringLiteral(HC_HUD_PROGRAM)) || !morvics.start(manager.main_vis_widget()))
            return 1;
        joints = morvics.model_joints();
    }
    for (int m = 0; m < MODELS && !morvic7; ++m) {
        auto loaded = loader.load(urdf);
        if (!loaded.model) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
            return 1;
        }
        loaded.model->setParentItem(base);
        loaded.model->set_position(0.4 * (m % 4) - 0.6, 0.5 * (m / 4) - 0.25, 0);
        for (int k = 1; k <= JOINTS; ++k)
            joints.push_back(loaded.model->joint(QStringLiteral("joint_%1").arg(k)));
        models.push_back(std::move(loaded.model));
    }

    // The bare scene: the same tree of plain nodes, four View3Ds with the station's cameras.
    QQuickWindow bare;
    bare.resize(WINDOW_SIZE);
    bare.setColor(Qt::black);
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick3D
Item {
    id: top
    property alias scene_root: scene_root
    Node { id: scene_root }
    Repeater {
        model: 4
        View3D {
            required property int index
            property alias cam: camera
            objectName: "view_" + index
            x: (index % 2) * (top.width / 2 + 1)
            y: Math.floor(index / 2) * (top.height / 2 + 1)
            width: top.width / 2 - 1
            height: top.height / 2 - 1
            importScene: scene_root
            camera: camera
            environment: SceneEnvironment { backgroundMode: SceneEnvironment.Color; clearColor: "#202428" }
            PerspectiveCamera {
                id: camera
                objectName: "camera"
                fieldOfView: 90
                clipNear: 0.02
                clipFar: 1000
                DirectionalLight { brightness: 0.9; ambientColor: Qt.rgba(0.35, 0.35, 0.35, 1) }
            }
        }
    }
}
)"),
                      QUrl());
    auto *bare_item = qobject_cast<QQuickItem *>(component.create());
    if (!bare_item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    bare_item->setParent(bare.contentItem());
    bare_item->setParentItem(bare.contentItem());
    bare_item->setSize(QSizeF(WINDOW_SIZE));
    auto *bare_root = bare_item->property("scene_root").value<QQuick3DNode *>();
    auto *bare_base = new QQuick3DNode(bare_root);
    copy_transform(base, bare_base);
    std::map<QQuick3DObject *, QQuick3DNode *> mirrors;
    mirror(base, bare_base, mirrors);
    for (int n = 0; n < 4; ++n) {
        QQuickItem *view = nullptr;
        for (QQuickItem *item : bare_item->childItems())
            if (item->objectName() == QStringLiteral("view_%1").arg(n))
                view = item;
        auto *camera = view ? view->property("cam").value<QQuick3DNode *>() : nullptr;
        ViewportWidget *station_view = manager.viewport(n + 1);
        if (!camera || !station_view) {
            std::fprintf(stderr, "viewport %d missing\n", n + 1);
            return 1;
        }
        copy_transform(station_view->camera(), camera);
        // Placed as the station's viewports are (the delegates' own bindings leave them empty).
        view->setPosition(station_view->mapToItem(manager.parentItem(), QPointF(0, 0)));
        view->setSize(station_view->size());
    }
    std::vector<QQuick3DNode *> bare_joints;
    for (scene3d::UrdfJoint *joint : joints)
        bare_joints.push_back(mirrors.at(joint->motion()));

    Counts in_station, in_bare;
    count(base, in_station);
    count(bare_base, in_bare);
    if (morvic7)
        std::printf("layout 4 at %dx%d, %d ProductMorvic7 in simulator mode through the connection server, %zu model joints "
                    "following their boards' POSITION at %.0f Hz, every joint driven\n",
                    WINDOW_SIZE.width(), WINDOW_SIZE.height(), MODELS, joints.size(), VisArm::POSITION_FREQUENCY);
    else
        std::printf("layout 4 at %dx%d, %d models x %d revolute joints at %d Hz\n", WINDOW_SIZE.width(), WINDOW_SIZE.height(),
                    MODELS, JOINTS, 1000 / UPDATE_PERIOD_MS);
    std::printf("station scene: %d nodes, %d models, %d materials; bare scene: %d nodes, %d models, %d materials\n",
                in_station.nodes, in_station.models, in_station.materials, in_bare.nodes, in_bare.models, in_bare.materials);

    auto angle = [](double t, size_t j) { return 0.8 * std::sin(2 * std::numbers::pi * 0.25 * t + double(j) * 0.7); };
    auto station_pass = [&](double t) {
        if (morvic7) {
            morvics.drive(t, 1.0);
            return;
        }
        for (size_t j = 0; j < joints.size(); ++j) {
            const auto t0 = Clock::now();
            joints[j]->set_position(angle(t, j));
            updates.joint_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    };
    auto bare_pass = [&](double t) {
        // The boards move all the same (the link's load is in both figures), and the bare nodes
        // follow the same replies at the moments the models do.
        if (morvic7) {
            morvics.drive(t, 1.0);
            return;
        }
        for (size_t j = 0; j < bare_joints.size(); ++j) {
            const auto t0 = Clock::now();
            const Eigen::Vector3d &axis = joints[j]->axis;
            if (joints[j]->type == QLatin1String("prismatic"))
                bare_joints[j]->setPosition(QVector3D(float(axis.x()), float(axis.y()), float(axis.z())) * float(0.01 * angle(t, j)));
            else
                bare_joints[j]->setRotation(QQuaternion::fromAxisAndAngle(QVector3D(float(axis.x()), float(axis.y()), float(axis.z())),
                                                                          float(angle(t, j) * 180 / std::numbers::pi)));
            updates.joint_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    };

    if (morvic7) {
        morvics.follower = [&](size_t j) {
            const auto t0 = Clock::now();
            const Eigen::Vector3d &axis = joints[j]->axis;
            const QVector3D along(float(axis.x()), float(axis.y()), float(axis.z()));
            const double value = joints[j]->current_value();
            if (joints[j]->type == QLatin1String("prismatic"))
                bare_joints[j]->setPosition(along * float(value));
            else
                bare_joints[j]->setRotation(QQuaternion::fromAxisAndAngle(along, float(value * 180 / std::numbers::pi)));
            updates.joint_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        };
    }
    FrameClock station_frames(station), bare_frames(bare);
    QString bare_shot = shot;
    if (!bare_shot.isEmpty()) {
        if (bare_shot.endsWith(QLatin1String(".png")))
            bare_shot.chop(4);
        bare_shot += QStringLiteral("_bare.png");
    }
    const Figures bare_figures = measure("bare Quick 3D scene", bare, bare_frames, updates, bare_pass, bare_shot);
    morvics.follower = nullptr;
    const long replies0 = morvics.replies();
    QElapsedTimer station_time;
    station_time.start();
    const Figures station_figures =
        measure(morvic7 ? "station scene (eight ProductMorvic7)" : "station scene", station, station_frames,
                morvic7 ? arm_updates : updates, station_pass, shot);
    if (morvic7)
        std::printf("  POSITION replies of the model joints: %.0f per second (shown and hidden)\n",
                    double(morvics.replies() - replies0) / (double(station_time.elapsed()) * 1e-3));

    // Idle: the station's view with nothing changing (the Morvics' demands at zero, their joints
    // standing, their replies still coming).
    station.show();
    if (morvic7) {
        morvics.drive(0, 0);
        run_for(IDLE_SETTLE_MS);
        morvics.release();
        // Until no model joint has turned for a second (the last replies of moving joints).
        QElapsedTimer settling;
        settling.start();
        size_t turned = 0;
        do {
            turned = arm_updates.joint_us.size();
            run_for(IDLE_SETTLE_MS);
        } while (arm_updates.joint_us.size() != turned && settling.elapsed() < 20000);
        std::printf("the models came to rest %.1f s after the demands went to zero\n", double(settling.elapsed()) * 1e-3 + 1.0);
    }
    run_for(IDLE_SETTLE_MS);
    station_frames.reset();
    arm_updates.reset();
    double cpu0 = process_cpu_seconds(), gui_cpu0 = cpu_seconds(RUSAGE_THREAD);
    auto t0 = Clock::now();
    run_for(IDLE_MS);
    const double idle_elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double idle_cores = (process_cpu_seconds() - cpu0) / idle_elapsed;
    const double idle_gui_cores = (cpu_seconds(RUSAGE_THREAD) - gui_cpu0) / idle_elapsed;
    const size_t idle_frames = station_frames.frames().size();
    std::printf("idle (station, nothing changing): %zu frames in %.1f s, process CPU %.2f %% of a core (GUI thread %.2f %%)\n",
                idle_frames, idle_elapsed, idle_cores * 100, idle_gui_cores * 100);
    double links_cores = 0;
    if (morvic7) {
        std::printf("  model joints turned meanwhile: %zu\n", arm_updates.joint_us.size());
        // The same with the view hidden: what the arms' links cost on their own.
        station.hide();
        run_for(IDLE_SETTLE_MS);
        cpu0 = process_cpu_seconds();
        gui_cpu0 = cpu_seconds(RUSAGE_THREAD);
        t0 = Clock::now();
        run_for(IDLE_MS);
        const double hidden_elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        links_cores = (process_cpu_seconds() - cpu0) / hidden_elapsed;
        std::printf("  the same with the view hidden (the arms' links alone): process CPU %.2f %% of a core (GUI thread %.2f %%)\n",
                    links_cores * 100, (cpu_seconds(RUSAGE_THREAD) - gui_cpu0) / hidden_elapsed * 100);
        station.show();
    }

    // The control loop while the view draws.
    if (!control.start(QStringLiteral(HC_HUD_PROGRAM)))
        return 1;
    control_load::WakeupReference reference;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(UPDATE_PERIOD_MS);
    QElapsedTimer since;
    since.start();
    QObject::connect(&ticker, &QTimer::timeout, [&] { station_pass(double(since.elapsed()) * 1e-3); });
    ticker.start();
    run_for(CONTROL_WARMUP_MS);
    control.begin_measure();
    station_frames.reset();
    reference.start();
    t0 = Clock::now();
    run_for(MEASURE_MS);
    const double control_elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    ticker.stop();
    const std::vector<double> jitter = control.jitter_ms();
    const std::vector<double> late = reference.stop();
    const size_t control_frames = station_frames.frames().size();
    std::printf("control while drawing: %d of %d simulated arms up, %.1f control passes/s per arm, %.1f frames/s\n", control.ready(),
                control_load::ARMS, double(control.passes()) / control_elapsed / control_load::ARMS,
                double(station_frames.frames().size()) / control_elapsed);
    std::printf("  control-send jitter: p50 %.2f ms, p99 %.2f ms, max %.2f ms (for scale, a plain thread's wake-up lateness: p99 "
                "%.2f ms)\n",
                percentile(jitter, 0.5), percentile(jitter, 0.99), percentile(jitter, 1.0), percentile(late, 0.99));
    if (const FramePacer *pacer = FramePacer::install(&station))
        std::printf("  update requests held until the frame being drawn was swapped: %d in the whole run\n", pacer->held());
    station.hide();

    const double frame_ratio = station_figures.frame_p99 / std::max(bare_figures.frame_p99, 1e-9);
    const double cpu_ratio = station_figures.cores / std::max(bare_figures.cores, 1e-9);
    std::printf("targets:\n");
    std::printf("  joint update p99 %.1f us <= 50 us: %s\n", station_figures.joint_p99, verdict(station_figures.joint_p99 <= 50));
    std::printf("  updates %.3f %% of a core <= 3 %%: %s\n", station_figures.update_share * 100,
                verdict(station_figures.update_share <= 0.03));
    std::printf("  frame p99 %.2fx the bare scene's <= 1.25x: %s\n", frame_ratio, verdict(frame_ratio <= 1.25));
    std::printf("  process CPU %.2fx the bare scene's <= 1.25x: %s\n", cpu_ratio, verdict(cpu_ratio <= 1.25));
    if (morvic7)
        // The arms' polling costs the same with the view hidden: the view's own share is what is judged.
        std::printf("  idle: %zu frames in 5 s (none), the view's share %.2f %% of a core (< 1 %%; %.2f %% in all, the links "
                    "%.2f %%): %s\n",
                    idle_frames, (idle_cores - links_cores) * 100, idle_cores * 100, links_cores * 100,
                    verdict(idle_frames == 0 && idle_cores - links_cores < 0.01));
    else
        std::printf("  idle: %zu frames in 5 s (none), %.2f %% of a core (< 1 %%): %s\n", idle_frames, idle_cores * 100,
                    verdict(idle_frames == 0 && idle_cores < 0.01));
    std::printf("  control-send jitter p99 %.2f ms < 5 ms: %s\n", percentile(jitter, 0.99), verdict(percentile(jitter, 0.99) < 5));
    double avg[1] = {0};
    if (getloadavg(avg, 1) == 1)
        std::printf("machine load average (1 min): %.1f on %u cores\n", avg[0], std::thread::hardware_concurrency());
    models.clear();
    if (control.ready() < control_load::ARMS || control.passes() == 0 || jitter.empty() || control_frames == 0) {
        std::fprintf(stderr, "the work was not done, no figure holds: %d of %d arms up, %ld control passes, %zu frames "
                             "drawn while they ran\n",
                     control.ready(), control_load::ARMS, long(control.passes()), control_frames);
        return 1;
    }
    return 0;
}
