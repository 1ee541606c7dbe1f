#pragma once
// A fixture for tests of the connection handle and the connection manager against the real
// connection server child: the server process, the client, a fallback connection, a fake clock
// and small fake products that record what the link asks of them.
#include "HC_Core/commconnection.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connections/pipe_connection.h"
#ifdef HC_HUD_PROGRAM
// Built with the program (not in the sanitizer build, which has no program).
#include "HC_Core/connection_controller/connection_server_process.h"
#endif
#include "HC_Core/linked_product.h"
#include "HC_Core/sending_switch.h"
#include "built_codec_library.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

// A product on a connection: counts switch-offs and cleared limits, polls its legacy list.
class FakeProduct : public LinkedProduct {
public:
    explicit FakeProduct(CommConnection *connection, Kind kind = Kind::Arm, std::vector<int> ids = {1})
        : kind_(kind), connection_(connection), ids_(std::move(ids))
    {
    }
    Kind kind() const override { return kind_; }
    QString product_name() const override { return name; }
    CommConnection *connection() const override { return connection_; }
    void set_connection(CommConnection *connection) override { connection_ = connection; }
    void set_controls_off() override { ++controls_off; }
    void clear_current_limits() override { ++limits_cleared; }
    std::optional<int> device_id_at(int index) const override
    {
        if (index < 0 || index >= int(ids_.size()))
            return std::nullopt;
        return ids_[size_t(index)];
    }
    Clock::time_point time_last_heartbeat(int index) const override
    {
        auto it = polled_.find(index);
        return it == polled_.end() ? Clock::time_point{} : it->second;
    }
    void set_time_last_heartbeat(int index, Clock::time_point time) override { polled_[index] = time; }
    int device_count() const override { return int(ids_.size()); }

    QString name = QStringLiteral("Fake product");
    int controls_off = 0;
    int limits_cleared = 0;

private:
    Kind kind_;
    CommConnection *connection_;
    std::vector<int> ids_;
    std::map<int, Clock::time_point> polled_;
};

// A hand-moved steady clock for CommConnection::clock.
struct FakeClock {
    CommConnection::Clock::time_point now = CommConnection::Clock::now();
    void advance(double seconds)
    {
        now += std::chrono::duration_cast<CommConnection::Clock::duration>(std::chrono::duration<double>(seconds));
    }
};

class LinkHandleTest : public ::testing::Test {
protected:
    // with_server false: no server child (handles never get a link).
    void start(bool with_server = true)
    {
        qt_test_app();
        use_built_codec_library();
        sending_switch::install_plain(true);
        if (with_server) {
#ifdef HC_HUD_PROGRAM
            QString error;
            server = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
            ASSERT_TRUE(server) << error.toStdString();
            client = std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server->take_instruction_pipe()), [] {});
            ASSERT_TRUE(run_until([&] { return client->instruction_connection()->connected(); }, std::chrono::seconds(10)));
#else
            GTEST_SKIP() << "the program is not built in this configuration";
#endif
        }
        fallback = std::make_unique<CommConnection>();
        fallback->name = QStringLiteral("NONE");
    }
    void TearDown() override
    {
        CommConnection::clock = [] { return CommConnection::Clock::now(); };
        handles.clear();
        fallback.reset();
        run_for(std::chrono::milliseconds(20));
        client.reset();
#ifdef HC_HUD_PROGRAM
        if (server)
            run_until([&] { return !server->running(); }, std::chrono::seconds(5));
        server.reset();
#endif
        sending_switch::uninstall();
    }

    CommConnection *new_handle()
    {
        handles.push_back(std::make_unique<CommConnection>());
        return handles.back().get();
    }
    // A handle linked to the server and connected to a UDP device on 127.0.0.1.
    CommConnection *udp_handle(UdpDevice &device, bool half_duplex = false)
    {
        CommConnection *c = new_handle();
        c->set_half_duplex(half_duplex);
        c->set_type(CommType::UDP);
        c->config_connection(ConnectionConfig{QString::number(device.port()), QStringLiteral("127.0.0.1")});
        EXPECT_TRUE(run_until([&] { return c->connected(); }, std::chrono::seconds(5)));
        return c;
    }

#ifdef HC_HUD_PROGRAM
    std::unique_ptr<hc_hud::ConnectionServerProcess> server;
#endif
    std::unique_ptr<ConnectionClient> client;
    std::unique_ptr<CommConnection> fallback;
    std::vector<std::unique_ptr<CommConnection>> handles;
};
