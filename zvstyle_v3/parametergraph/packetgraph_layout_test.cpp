// The packet graph's layout files under the test display: they load without warnings, and a graph
// of three devices (one linear) is drawn with its lines and keys; the picture is kept in
// test_artifacts/packet_graph_three_devices.png.
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include "HC_Core/enums/packets.h"
#include "gui_test_app.h"
#include "product_test_fixture.h"
#include "typed_product.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>

namespace {

// Qt Charts draws through the widgets module: the test program's application is a QApplication,
// made before any fixture asks for a plain one.
struct ChartsAppFirst {
    // Does nothing when an application already exists, so later tests in the same process share
    // the first one.
    ChartsAppFirst()
    {
        // The application keeps references to argc and argv for as long as it lives, so all three
        // are static; locals would be gone once the constructor returned.
        static int argc = 1;
        static char name[] = "packetgraph_layout_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            give_test_runtime_dir();
            // Never deleted: the application has to outlast every test in the program.
            new QApplication(argc, argv);
        }
    }
};

// Depth-first search through the visual children, the item itself first. It returns the first
// match, or null for a null root or an unknown name.
QQuickItem *find_item(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *c : root->childItems())
        if (QQuickItem *found = find_item(c, name))
            return found;
    return nullptr;
}

// The order of the bases matters: C++ constructs them left to right, so the QApplication exists
// before ProductTest's constructor runs.
class PacketGraphLayout : public ChartsAppFirst, public ProductTest {
protected:
    // Goes from user to used: the item was given a pointer to the graph, and the graph follows the
    // product. Each step copes with a test that never made the object.
    void destroy_products() override
    {
        delete item;
        item = nullptr;
        graph.reset();
        if (product)
            product->remove_self();
        product.reset();
    }
    QQuickItem *load(const QString &file, const QVariantMap &initial)
    {
        // The path is resolved against the working directory, so the test has to be run from the
        // directory that holds zvstyle_v3.
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; callers get null on failure.
        EXPECT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
        auto *made = qobject_cast<QQuickItem *>(component.createWithInitialProperties(initial));
        EXPECT_TRUE(made) << component.errorString().toStdString();
        // This sets only the visual parent, which makes the item part of the window's scene.
        // Ownership stays with the caller, who deletes the item.
        if (made)
            made->setParentItem(window->contentItem());
        return made;
    }
    void SetUp() override
    {
        ProductTest::SetUp();
        engine = std::make_unique<QQmlEngine>();
        // The working directory also serves as the import path, in line with the file paths that
        // load() builds.
        zvstyle_v3::install(*engine, QDir::currentPath());
        window = std::make_unique<QQuickWindow>();
        window->setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window->resize(760, 420);
        window->show();
        // A window that is not exposed draws nothing, so the tests wait here before they load any
        // item.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The engine is released last, after the window and after the base's teardown, since the
        // items under test were created through it.
        ProductTest::TearDown();
        window.reset();
        engine.reset();
    }
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<TypedProduct> product;
    std::unique_ptr<PacketGraph> graph;
    QQuickItem *item = nullptr;
};

TEST_F(PacketGraphLayout, EveryLayoutFileLoadsWithoutWarnings)
{
    graph = std::make_unique<PacketGraph>();
    for (const char *file : {"PacketGraph.qml", "GraphAxisKey.qml", "KeyButton.qml", "KeyButtonLong.qml"}) {
        // Made before the load and anew for each file, so that warnings given while loading count
        // and are blamed on the right file.
        zvstyle_v3::qmltest::WarningRecorder warnings;
        // Only PacketGraph.qml is handed the model; the other three files are loaded with no
        // initial properties.
        QVariantMap initial;
        if (QLatin1String(file) == QLatin1String("PacketGraph.qml"))
            initial.insert(QStringLiteral("graph"), QVariant::fromValue(graph.get()));
        QQuickItem *made = load(QStringLiteral("zvstyle_v3/parametergraph/") + QLatin1String(file), initial);
        // Lets the event loop run for a moment, so that warnings from bindings and handlers that
        // act after creation are caught too.
        QTest::qWait(50);
        EXPECT_TRUE(warnings.warnings().isEmpty()) << file << ":\n" << warnings.warnings().join(u'\n').toStdString();
        // Removes the item from the window before the next file is loaded, and while the graph it
        // may refer to still exists.
        delete made;
    }
}

TEST_F(PacketGraphLayout, AGraphOfThreeDevicesDrawsItsLinesAndKeys)
{
    constexpr int POSITION = int(PacketID::POSITION);
    // The second list gives the type of each device in order: device 1 is linear (1), devices 2
    // and 3 are rotary (0).
    product = std::make_unique<TypedProduct>(std::vector<int>{1, 2, 3}, std::vector<std::optional<int>>{1, 0, 0});
    product->name.set(QStringLiteral("Drawn arm"));
    product->set_connection(link.get());
    graph = std::make_unique<PacketGraph>();
    // An hour for the time axis and for the check on the product keeps those loops still during
    // the test; only the device types are asked for quickly.
    graph->set_periods({std::chrono::hours(1), std::chrono::hours(1), std::chrono::milliseconds(5)});
    graph->set_packet(POSITION, QStringLiteral("POSITION"));
    zvstyle_v3::qmltest::WarningRecorder warnings;
    item = load(QStringLiteral("zvstyle_v3/parametergraph/PacketGraph.qml"), {{QStringLiteral("graph"), QVariant::fromValue(graph.get())}});
    ASSERT_TRUE(item);
    item->setSize(window->size());
    graph->set_new_product(product.get());
    ASSERT_TRUE(graph->on_screen()) << "the drawing tells the graph it is on screen";
    // Packets are dropped while a device's type is unknown, so nothing is delivered until the
    // first key shows the linear unit.
    ASSERT_TRUE(run_until([&] { return graph->axis_keys()[0]->display_units() == "mm"; }));
    // t runs from 0 to 5.9, nearly a full turn of the sine. Device 1 moves between 5 and 35 mm,
    // device 2 within 0.6 rad (about 34°) either side of zero, and device 3 between -0.5 and -0.1
    // rad (about -29° to -6°).
    for (int step = 0; step < 60; ++step) {
        const double t = step * 0.1;
        link->deliver(1, POSITION, PacketValue::real(float(20.0 + 15.0 * std::sin(t))));
        link->deliver(2, POSITION, PacketValue::real(float(0.6 * std::sin(t * 1.7))));
        link->deliver(3, POSITION, PacketValue::real(float(-0.3 + 0.2 * std::cos(t))));
        // Moves the time axis by hand, one step for each round of packets, as its own loop would
        // first fire in an hour.
        graph->time_step();
    }
    QTest::qWait(200);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    // Every line's series holds its points in one batch, drawn where the graph's window puts them:
    // the window has moved on, and each point lies as far from the time axis's start as it lies
    // from xmin in the graph.
    ASSERT_GT(graph->xmin(), 0.0);
    for (int plot = 0; plot < graph->plot_count(); ++plot) {
        const GraphPlot &p = graph->plots()[size_t(plot)];
        ASSERT_TRUE(p.series) << "plot " << plot << " has no series";
        QValueAxis *time_axis = nullptr;
        for (QAbstractAxis *a : p.series->attachedAxes())
            if (a->orientation() == Qt::Horizontal)
                time_axis = qobject_cast<QValueAxis *>(a);
        ASSERT_TRUE(time_axis);
        // The axis and the graph need to agree on the width of the window, not on where it starts;
        // hence the checks below compare distances from each start.
        EXPECT_DOUBLE_EQ(time_axis->max() - time_axis->min(), graph->xmax() - graph->xmin());
        // Fatal on a mismatch, because the loop below uses one index for both containers.
        ASSERT_EQ(size_t(p.series->count()), p.points.size()) << "plot " << plot;
        for (size_t i = 0; i < p.points.size(); ++i) {
            // For example, with xmin at 10 and the axis starting at 0, a graph point at x = 12 has
            // to sit at 2 in the series.
            EXPECT_DOUBLE_EQ(p.series->at(int(i)).x() - time_axis->min(), p.points[i].x() - graph->xmin()) << "plot " << plot;
            EXPECT_DOUBLE_EQ(p.series->at(int(i)).y(), p.points[i].y()) << "plot " << plot;
        }
    }
    QQuickItem *key_box = find_item(item, QStringLiteral("key_box"));
    ASSERT_TRUE(key_box);
    QStringList texts;
    // A std::function rather than auto, because the lambda has to call itself by name. The texts
    // come out in the order of the child items.
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *i) {
        if (i->objectName() == QLatin1String("key_value"))
            texts << i->property("text").toString();
        for (QQuickItem *c : i->childItems())
            collect(c);
    };
    collect(key_box);
    ASSERT_EQ(texts.size(), 3);
    EXPECT_TRUE(texts[0].endsWith(" mm")) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].endsWith(" °")) << texts[1].toStdString();
    const QImage shot = window->grabWindow();
    EXPECT_TRUE(shot.save(test_artifact(QStringLiteral("packet_graph_three_devices.png"))));

    // Taken off screen, the graph stops its loops.
    item->setVisible(false);
    // The test never sets the flag itself: it follows from the item's visibility through the
    // layout file.
    EXPECT_FALSE(graph->on_screen());
}

} // namespace
