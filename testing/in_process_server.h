#pragma once
// A connection server in the test process, driven over a loopback instruction channel by an
// instruction client: what the GUI process would do, without the second process.
#include "HC_Core/connection_controller/connection_server.h"
#include "built_codec_library.h"
#include "link_test_support.h"
#include "loopback_transport.h"

#include <gtest/gtest.h>

class InProcessServer : public ::testing::Test {
protected:
    InProcessServer()
    {
        qt_test_app();
        use_built_codec_library();
        auto server_end = std::make_unique<LoopbackEnd>();
        server_end->peer = &client_end;
        client_end.peer = server_end.get();
        server = std::make_unique<ConnectionServer>(std::move(server_end));
        server->on_channel_closed = [this] { ++channel_closed; };
        server->reconnect_period = std::chrono::milliseconds(20);
        run_until([] { return false; }, std::chrono::milliseconds(1)); // let the connect task run
    }

    // Sends and waits for the answer; nothing when the answer was false or 0, and a failure when
    // none came.
    std::optional<QCborValue> instruct(int cid, int iid, QCborValue params = {},
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(500))
    {
        auto out = run_task(client.async_send_instruction(cid, iid, std::move(params), timeout));
        EXPECT_FALSE(out.error) << "instruction " << iid << " for " << cid << " got no answer";
        return out.value.value_or(std::nullopt);
    }

    LoopbackEnd client_end;
    InstructionClientProtocol client{&client_end};
    std::unique_ptr<ConnectionServer> server;
    int channel_closed = 0;
};
