// One joint POSITION reply through an arm's own callbacks to its model's joint, on the GUI thread,
// without the link, the server or the drawing around it: eight ProductMorvic7 with their models in
// the main view of a shown window (layout 4, as bench_vis_scene), every reply a new value, so every
// reply turns a joint. The link stand-in calls the callbacks registered for the reply's key in the
// order they were registered, as the link does, and nothing else.
//
// Prints the time per reply (p50, p99) from the first callback to the last. The path is the same
// at every run, so its instruction count is a figure that a loaded machine does not change:
//   valgrind --tool=callgrind --collect-atstart=no \
//     --toggle-collect='(anonymous namespace)::Link::deliver(int, int, PacketValue const&)' \
//     bench/bench_arm_position --replies=5600
// gives the instructions of all replies; divided by the replies, those of one.
//
// Quick 3D draws only with a real GL: run under Xvfb (scripts/bench does).
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "built_arm_configurations.h"
#include "load_measures.h"
#include "products/base_products.h"
#include "products/product_class.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "zvstyle_v3/widgetkit.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int MODELS = 8;
const QSize WINDOW_SIZE(1280, 720);
using Clock = std::chrono::steady_clock;

// The callbacks of each key in the order of registration; deliver() calls those of one key.
class Link : public CommConnection {
public:
    bool connected() const override { return true; }
    QCoro::Task<RequestReply> request(int, int, double, bool) override { co_return RequestReply{RequestStatus::Timeout, {}}; }
    int send(int, int, const PacketValue &, bool = false, bool = false, bool = false) override { return 1; }
    int send_control(int, int, const PacketValue &) override { return 1; }
    hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback) override
    {
        return add(device_id, packet_id, std::move(callback));
    }
    void remove_packet_callback(int device_id, int packet_id, hc::CallbackToken token) override { remove(device_id, packet_id, token); }
    hc::CallbackToken add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback, double = 10.0) override
    {
        return add(device_id, packet_id, std::move(callback));
    }
    void remove_heartbeat_callback(int device_id, int packet_id, hc::CallbackToken token) override
    {
        remove(device_id, packet_id, token);
    }

    [[gnu::noinline, gnu::noclone]] void deliver(int device_id, int packet_id, const PacketValue &data)
    {
        const auto it = callbacks_.find({device_id, packet_id});
        if (it == callbacks_.end())
            return;
        for (const auto &[token, fn] : it->second)
            fn(device_id, packet_id, data);
    }

private:
    hc::CallbackToken add(int device_id, int packet_id, PacketCallbackFn callback)
    {
        callbacks_[{device_id, packet_id}].emplace_back(++last_, std::move(callback));
        return last_;
    }
    void remove(int device_id, int packet_id, hc::CallbackToken token)
    {
        auto &list = callbacks_[{device_id, packet_id}];
        std::erase_if(list, [token](const auto &e) { return e.first == token; });
    }
    std::map<std::pair<int, int>, std::vector<std::pair<hc::CallbackToken, PacketCallbackFn>>> callbacks_;
    hc::CallbackToken last_ = 0;
};

void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    long replies = 56000;
    for (int k = 1; k < argc; ++k)
        if (const QString a = QString::fromLocal8Bit(argv[k]); a.startsWith(QLatin1String("--replies=")))
            replies = std::max(1L, a.mid(10).toLong());
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || QGuiApplication::platformName() == QLatin1String("minimal")) {
        std::fprintf(stderr, "Quick 3D draws nothing on the %s platform: run under Xvfb\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    TempHome home;
    const QString root = QStringLiteral(HC_BUILD_ROOT);
    QQmlEngine engine;
    zvstyle_v3::install(engine, root);
    QQuickWindow window;
    window.resize(WINDOW_SIZE);
    ViewLayoutManager manager(VisContext{&engine, root}, window.contentItem());
    manager.setSize(QSizeF(WINDOW_SIZE));
    manager.layout_4();
    window.show();

    use_built_arm_configurations();
    register_product_classes();
    arm_assets_folder::set_folder(root + QStringLiteral("/visualisation/assets"));
    SelectedDeviceManager selection;
    const ProductClass *cls = ProductClass::find(QStringLiteral("ProductMorvic7"));
    if (!cls) {
        std::fprintf(stderr, "no ProductMorvic7 class\n");
        return 1;
    }
    // Each arm on a link of its own, as on its own connection: the arms' device ids are the same.
    std::vector<std::unique_ptr<Link>> links;
    vis_arms::install_arm_models(manager.main_vis_widget());
    std::vector<std::unique_ptr<HSProduct>> products;
    std::vector<std::pair<int, Link *>> joints; // (device id, its arm's link)
    std::vector<double> us;
    us.reserve(size_t(replies));
    Clock::time_point first{};
    const int position = int(PacketID::POSITION);
    for (int m = 0; m < MODELS; ++m) {
        products.push_back(cls->create());
        auto *arm = static_cast<ProductArm *>(products.back().get());
        links.push_back(std::make_unique<Link>());
        if (auto *model = dynamic_cast<VisArm *>(arm->visualisation.get()))
            model->set_position(0.5 * (m % 4) - 0.75, 0.6 * (m / 4) - 0.3, 0);
        for (int device_id : arm->joint_device_ids()) {
            joints.emplace_back(device_id, links.back().get());
            // First and last on the key: the time between is the arm's and its model's.
            arm->set_permanent_callback(device_id, position, [&first](int, int, const PacketValue &) { first = Clock::now(); });
            arm->add_heartbeat_callback(device_id, position, [&us, &first](int, int, const PacketValue &) {
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - first).count());
            }, VisArm::POSITION_FREQUENCY);
        }
        // Permanent callbacks go onto the link before heartbeats, these in the order they were made.
        arm->set_connection(links.back().get());
    }
    vis_arms::uninstall_arm_models();
    run_for(500);

    // Rounds over every joint, the window drawing between them as it would at 20 Hz.
    long sent = 0;
    for (long round = 0; sent < replies; ++round) {
        for (size_t j = 0; j < joints.size() && sent < replies; ++j, ++sent) {
            const double angle = 0.8 * std::sin(0.05 * double(round) + 0.7 * double(j));
            joints[j].second->deliver(joints[j].first, position, PacketValue::floats({float(angle)}));
        }
        QCoreApplication::processEvents();
    }
    std::printf("%ld POSITION replies of %zu joints of %d ProductMorvic7 (their models in the main view), each turning its joint\n",
                sent, joints.size(), MODELS);
    std::printf("  one reply, first callback to last: p50 %.2f us, p99 %.2f us\n", percentile(us, 0.5), percentile(us, 0.99));
    double avg[1] = {0};
    if (getloadavg(avg, 1) == 1)
        std::printf("machine load average (1 min): %.1f on %u cores\n", avg[0], std::thread::hardware_concurrency());
    for (auto &p : products)
        p->remove_self();
    if (us.size() < size_t(sent)) {
        std::fprintf(stderr, "the work was not done, no figure holds: %zu of %ld replies reached the arms' callbacks\n",
                     us.size(), sent);
        return 1;
    }
    return 0;
}
