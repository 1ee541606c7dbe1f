/*
 * Builds small product classes from descriptors and checks what the product base does with them:
 * instance lists per class, texts inherited along the lineage, callbacks that move with the
 * connection, and the tap that feeds the data loggers. Products are made through their class's
 * factory and owned by the fixture. A recording connection shows what is registered and lets a
 * test deliver packets by hand. Several tests end in remove_self and then try to provoke a call, a
 * send or a log line that must not come.
 */
#include "products/hs_product.h"

#include "hc_logging.h"
#include "log_capture.h"
#include "product_test_fixture.h"
#include "products/hs_control_product.h"
#include "products/selected_device_manager.h"
#include "HC_Core/datalogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A small class tree shaped like the product lines: a line with a kinematics branch that joins
// a second abstract base, a marker class, and two concrete siblings.
struct Tree {
    static const ProductClass &line()
    {
        // Parity and link kind are given only here, so the concrete classes two levels down can
        // show them only by inheritance.
        static const ProductClass c({.name = QStringLiteral("TreeLine"),
                                     .bases = {&HSControlProduct::static_class()},
                                     .bootloader_parity = QStringLiteral("EVEN"),
                                     .link_kind = LinkedProduct::Kind::Arm});
        return c;
    }
    static const ProductClass &engine()
    {
        // Shares its base with line(), which closes a diamond once both are joined in
        // line_engine().
        static const ProductClass c({.name = QStringLiteral("TreeEngine"), .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    static const ProductClass &line_engine()
    {
        // The order of the bases matters: it puts TreeLine before TreeEngine in the lineage
        // checked below.
        static const ProductClass c({.name = QStringLiteral("TreeLineEngine"), .bases = {&line(), &engine()}});
        return c;
    }
    static const ProductClass &marker()
    {
        // Has no bases of its own, so it does not descend from HSProduct and adds a separate
        // branch to the lineage.
        static const ProductClass c({.name = QStringLiteral("TreeMarker"), .line_name = QStringLiteral("Halcyra Tree")});
        return c;
    }
};

class TreeProduct : public HSControlProduct {
public:
    // Takes the descriptor as an argument, so one C++ class can stand for both concrete product
    // classes; they differ in their descriptors alone.
    TreeProduct(const ProductClass &c, Ids ids) : HSControlProduct(c, std::move(ids)) {}
};

const ProductClass &first_concrete()
{
    static const ProductClass c({.name = QStringLiteral("TreeFirst"),
                                 .bases = {&Tree::line_engine(), &Tree::marker()},
                                 .display_name = QStringLiteral("Tree 7"),
                                 .product_code = QStringLiteral("HT-7XXX"),
                                 .factory = [](const ProductClass::Ids &ids) -> std::unique_ptr<HSProduct> {
                                     // Naming first_concrete() inside its own initializer works
                                     // because the factory runs only when a product is created,
                                     // after the static is complete. Ids 1, 2, 3 apply only when
                                     // the caller gives none.
                                     return std::make_unique<TreeProduct>(first_concrete(),
                                                                          ids.value_or(std::vector<int>{1, 2, 3}));
                                 }});
    return c;
}

const ProductClass &second_concrete()
{
    static const ProductClass c({.name = QStringLiteral("TreeSecond"),
                                 .bases = {&Tree::line_engine()},
                                 .factory = [](const ProductClass::Ids &ids) -> std::unique_ptr<HSProduct> {
                                     // Passes the ids on unchanged, so a product made without ids
                                     // has an empty device_ids.
                                     return std::make_unique<TreeProduct>(second_concrete(), ids);
                                 }});
    return c;
}

class HSProductTest : public ProductTest {
protected:
    void destroy_products() override { products.clear(); }
    HSProduct *make(const ProductClass &c, ProductClass::Ids ids = std::nullopt)
    {
        // The fixture owns the product and the caller gets a plain pointer. It stays valid when
        // the vector grows, since only the unique_ptrs move, and ends when the entry is erased or
        // cleared.
        products.push_back(c.create(ids));
        return products.back().get();
    }
    std::vector<std::unique_ptr<HSProduct>> products;
};

} // namespace

TEST_F(HSProductTest, EveryClassLevelListsItsOwnProductsAndNoSibling)
{
    HSProduct *a = make(first_concrete());
    HSProduct *b = make(second_concrete());
    HSProduct *c = make(first_concrete());

    EXPECT_EQ(first_concrete().instances(), (std::vector<HSProduct *>{a, c}));
    EXPECT_EQ(second_concrete().instances(), (std::vector<HSProduct *>{b}));
    // The diamond's shared bases list each product once.
    EXPECT_EQ(Tree::line_engine().instances(), (std::vector<HSProduct *>{a, b, c}));
    EXPECT_EQ(Tree::engine().instances(), (std::vector<HSProduct *>{a, b, c}));
    EXPECT_EQ(HSControlProduct::instances(), (std::vector<HSProduct *>{a, b, c}));
    EXPECT_EQ(HSProduct::instances(), (std::vector<HSProduct *>{a, b, c}));
    EXPECT_EQ(Tree::marker().instances(), (std::vector<HSProduct *>{a, c}));
    EXPECT_EQ(Tree::marker().instances_as<TreeProduct>().size(), 2u);

    // The object itself lives on in `products`; only its list entries go.
    b->remove_self();
    EXPECT_EQ(Tree::line_engine().instances(), (std::vector<HSProduct *>{a, c}));
    EXPECT_TRUE(second_concrete().instances().empty());
    // Destroys `a` without a remove_self before it, so here the destructor has to take it off the
    // lists. With `b` already off, `c` alone remains.
    products.erase(products.begin());
    EXPECT_EQ(HSProduct::instances(), (std::vector<HSProduct *>{c}));
    EXPECT_EQ(first_concrete().instances(), (std::vector<HSProduct *>{c}));
}

TEST_F(HSProductTest, ClassTextsAndLineageComeFromTheDescriptors)
{
    const auto &lineage = first_concrete().lineage();
    std::vector<QString> names;
    for (const ProductClass *c : lineage)
        names.push_back(c->name());
    // Shared bases after all their subclasses.
    EXPECT_EQ(names, (std::vector<QString>{"TreeFirst", "TreeLineEngine", "TreeLine", "TreeEngine",
                                           "HSControlProduct", "HSProduct", "TreeMarker"}));
    EXPECT_TRUE(first_concrete().is_subclass_of(Tree::marker()));
    EXPECT_FALSE(second_concrete().is_subclass_of(Tree::marker()));
    EXPECT_FALSE(first_concrete().is_subclass_of(second_concrete()));

    // The line name comes from the marker and the parity from TreeLine, so texts are looked up
    // along both branches.
    EXPECT_EQ(first_concrete().line_name(), "Halcyra Tree");
    EXPECT_EQ(first_concrete().bootloader_parity(), "EVEN");
    // Neither this class nor any class between it and the root sets a display name, which leaves
    // the root's.
    EXPECT_EQ(second_concrete().display_name(), "HSProduct");
    EXPECT_EQ(HSProduct::static_class().bootloader_parity(), "NONE");
    EXPECT_EQ(first_concrete().link_kind(), LinkedProduct::Kind::Arm);
    EXPECT_EQ(HSProduct::static_class().link_kind(), LinkedProduct::Kind::Other);

    HSProduct *p = make(first_concrete());
    EXPECT_EQ(p->display_string(), "HT-7XXX - Tree 7");
    EXPECT_EQ(p->device_ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(p->kind(), LinkedProduct::Kind::Arm);
    // Given ids replace the default 1, 2, 3; they are not added to them.
    EXPECT_EQ(make(first_concrete(), std::vector<int>{5})->device_ids, std::vector<int>{5});
}

TEST_F(HSProductTest, ClassesAreFoundByNameAndAbstractOnesAreNotBuilt)
{
    // Descriptors are function-local statics, so the class does not exist until this call. Without
    // it the lookup would depend on other tests having run first.
    first_concrete();
    EXPECT_EQ(ProductClass::find("TreeFirst"), &first_concrete());
    EXPECT_EQ(ProductClass::find("NoSuchProduct"), nullptr);
    // The joined class has bases but no factory, and that is what makes it abstract here.
    EXPECT_THROW(Tree::line_engine().create(), std::logic_error);
    // Names are the lookup key, so a second descriptor with a taken name is refused at
    // construction.
    EXPECT_THROW(ProductClass({.name = QStringLiteral("TreeFirst")}), std::logic_error);
    // The uid counts every product ever built.
    const int before = make(second_concrete())->uid;
    // Compared with the previous uid and not with a fixed number, because products built by
    // earlier tests count too.
    EXPECT_EQ(make(second_concrete())->uid, before + 1);
}

TEST_F(HSProductTest, CallbacksFollowTheConnectionAndTheSameConnectionChangesNothing)
{
    HSProduct *p = make(second_concrete(), std::vector<int>{1, 2});
    // Only the data loggers' tap goes onto the fallback connection at construction: a product
    // kept on it is logged too.
    ASSERT_EQ(p->connection(), CommConnection::connections().front());
    EXPECT_EQ(CommConnection::connections().front()->packet_callback_count(), 1u);

    int seen = 0;
    // Registered while still on the fallback connection, so the switch below has real entries to
    // move.
    p->set_permanent_callback(1, int(PacketID::MODE), [&](int, int, const PacketValue &) { ++seen; });
    const auto hb = p->add_heartbeat_callback(2, int(PacketID::POSITION), [&](int, int, const PacketValue &) { ++seen; }, 5.0);
    p->add_packet_to_heartbeat(2, int(PacketID::CURRENT));
    // The second request for the same key must not add a second heartbeat; the key sets below
    // would show it twice.
    p->add_packet_to_heartbeat(2, int(PacketID::CURRENT));

    p->set_connection(link.get());
    EXPECT_EQ(CommConnection::connections().front()->packet_callback_count(), 0u);
    EXPECT_EQ(CommConnection::connections().front()->heartbeat_callback_count(), 0u);
    using K = std::multiset<std::pair<int, int>>;
    EXPECT_EQ(link->packet_keys(), (K{{1, int(PacketID::MODE)}, {255, 4095}}));
    EXPECT_EQ(link->heartbeat_keys(), (K{{2, int(PacketID::POSITION)}, {2, int(PacketID::CURRENT)}}));
    EXPECT_EQ(link->heartbeat_frequencies(2, int(PacketID::POSITION)), std::multiset<double>{5.0});

    // Starts after the first switch, so only the repeated call is captured. The name has to match
    // the logger the product writes to.
    LogCapture logs(hc_logging::getLogger("products.hs_product"));
    p->set_connection(link.get());
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"Connection is the same"});
    // The tap, the MODE callback and the two heartbeats. A repeated set_connection that attached
    // again would give 8.
    EXPECT_EQ(link->registrations(), 4u);

    link->deliver(1, int(PacketID::MODE), PacketValue::ints({2}));
    link->deliver(2, int(PacketID::POSITION), PacketValue::floats({0.5f}));
    EXPECT_EQ(seen, 2);

    // `hb` was handed out on the fallback connection and still works, because it is the product's
    // own id and not the connection's token.
    p->remove_heartbeat_callback(2, int(PacketID::POSITION), hb);
    p->remove_packet_from_heartbeat(2, int(PacketID::CURRENT));
    EXPECT_TRUE(link->heartbeat_keys().empty());
}

TEST_F(HSProductTest, RemovedProductLeavesNothingOnItsConnection)
{
    SelectedDeviceManager selection;
    HSProduct *p = make(second_concrete(), std::vector<int>{1});
    p->name = QStringLiteral("Arm A");
    p->set_connection(link.get());
    int calls = 0;
    p->set_permanent_callback(1, int(PacketID::MODE), [&](int, int, const PacketValue &) { ++calls; });
    p->add_heartbeat_callback(1, int(PacketID::POSITION), [&](int, int, const PacketValue &) { ++calls; });
    selection.set_selected_device(p);

    p->remove_self();
    EXPECT_EQ(link->registrations(), 0u);
    EXPECT_EQ(HSProduct::get_product_with_name("Arm A"), nullptr);
    EXPECT_EQ(selection.selected(), nullptr);
    // The link keeps a list of its own, apart from the class lists, and removal has to leave that
    // one too.
    EXPECT_TRUE(std::find(LinkedProduct::instances().begin(), LinkedProduct::instances().end(),
                          static_cast<LinkedProduct *>(p)) == LinkedProduct::instances().end());
    // Nothing new goes onto a connection either.
    p->add_heartbeat_callback(1, int(PacketID::CURRENT), [&](int, int, const PacketValue &) { ++calls; });
    // Goes out of scope before the product does. The product holds its connection in a QPointer,
    // so it is left with null and not with a dangling pointer.
    RecordingConnection other;
    // The pointer does change, but attach refuses for a removed product, so neither the tap nor
    // the late heartbeat arrives.
    p->set_connection(&other);
    EXPECT_EQ(other.registrations(), 0u);
    link->deliver(1, int(PacketID::MODE), PacketValue::ints({2}));
    EXPECT_EQ(calls, 0);
    // A second removal returns at once and does no harm.
    p->remove_self();
}

TEST_F(HSProductTest, NamesAndTheClassWideSwitchReachEveryProduct)
{
    HSProduct *a = make(second_concrete(), std::vector<int>{3});
    HSProduct *b = make(second_concrete(), std::vector<int>{3});
    a->name = QStringLiteral("Twin");
    b->name = QStringLiteral("Twin");
    // Both names match; the product created first is returned.
    EXPECT_EQ(HSProduct::get_product_with_name("Twin"), a);
    EXPECT_EQ(HSProduct::get_product_with_name("Nobody"), nullptr);

    for (HSProduct *p : {a, b}) {
        p->set_connection(link.get());
        // Called through the base pointer, yet it reaches the control product's override. It only
        // latches; nothing is sent until a tick or a stop.
        p->set_velocity(3, 0.5);
    }
    HSProduct::set_all_controls_off();
    // One zero per product, although both use device 3 on the same connection. The 0.5 demands
    // never went out, as no tick came before the stop.
    EXPECT_EQ(take_sent(), (std::vector<RecordingConnection::Sent>{control(3, PacketID::VELOCITY, {0.0f}),
                                                                  control(3, PacketID::VELOCITY, {0.0f})}));
    clock->tick(2);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(HSProductTest, LegacyPollingListsAreReplacedAndRestored)
{
    HSProduct *p = make(second_concrete(), std::vector<int>{4, 5});
    p->default_heartbeat_packets = {{1, 3}, {3}};
    p->reset_heartbeat_array();
    EXPECT_EQ(p->heartbeat_packets, p->default_heartbeat_packets);
    p->set_new_heartbeat_array({7});
    // Two lists before, two after: the call changes what each device polls, not how many devices
    // there are.
    EXPECT_EQ(p->heartbeat_packets, (std::vector<std::vector<int>>{{7}, {7}}));
    EXPECT_EQ(p->device_id_at(1), 5);
    EXPECT_EQ(p->device_id_at(2), std::nullopt);
    EXPECT_EQ(p->get_base_device_id(), 5);
}

TEST_F(HSProductTest, PacketsOfTheConnectionReachTheDataLoggersWhileRecordingAndNotAfterRemoval)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    HSProduct *p = make(second_concrete(), std::vector<int>{1});
    // The comma is deliberate: in the CSV the name must be quoted to remain one field, as checked
    // at the end.
    p->name = QStringLiteral("Arm, left");
    p->set_connection(link.get());
    DataLogging logger;
    logger.mode = QString();
    logger.add_product(p);
    logger.log_all_packets = true;
    logger.set_folder_path(folder.path());
    logger.file_name = QStringLiteral("tap.csv");
    // A returned value would mean the logger did not start, and the checks below would have no
    // file to read.
    ASSERT_FALSE(logger.toggle_datalogger().has_value());

    // Three packets mark three phases: 0.5 before recording, 1.5 during it, 2.5 after removal.
    // Only 1.5 may reach the file.
    link->deliver(1, int(PacketID::POSITION), PacketValue::floats({0.5f}));
    DataLogging::set_logging_now(true);
    link->deliver(1, int(PacketID::POSITION), PacketValue::floats({1.5f}));
    // Recording is still on here, so the absence of 2.5 is due to the removal and not to the
    // switch.
    p->remove_self();
    link->deliver(1, int(PacketID::POSITION), PacketValue::floats({2.5f}));
    // The flag is static and would otherwise stay on for the tests that follow.
    DataLogging::set_logging_now(false);
    // Closed before reading, so that buffered lines are in the file.
    logger.close_file();
    const QStringList written = QDir(folder.path()).entryList({QStringLiteral("tap*.csv")}, QDir::Files);
    // An ASSERT, because front() below needs an entry to exist.
    ASSERT_EQ(written.size(), 1);

    QFile file(QDir(folder.path()).filePath(written.front()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\"Arm, left\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1.5"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("0.5"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("2.5"))) << text.toStdString();
}
