/*
 * Lets a calibration worker thread talk to its board while the sends themselves run on the GUI
 * thread. Outgoing packets and console lines become closures queued to the GUI object, while
 * incoming frames are read and parsed on the calling thread. bind() has to come before the first
 * send, sleep or check, since those use the context without testing it for null.
 */
#include "hudpanels/factory_modules/icmu_worker_link.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/sending_switch.h"

#include <QPointer>

IcmuWorkerLink::IcmuWorkerLink(QObject *gui, CommConnection *connection, std::function<void(const QString &)> print)
    : gui_(gui), connection_(connection), print_(std::move(print))
{
}

void IcmuWorkerLink::bind(const ThreadWithKill::Context *context, hc::CancellationToken token)
{
    context_ = context;
    token_ = std::move(token);
}

void IcmuWorkerLink::on_gui(std::function<void()> fn) const
{
    QMetaObject::invokeMethod(
        gui_,
        [token = token_, fn = std::move(fn)] {
            // The token is copied when the call is queued but tested when it runs, so a stop in
            // between drops the call.
            if (!token.cancelled())
                fn();
        },
        Qt::QueuedConnection);
}

bool IcmuWorkerLink::send(int device_id, int packet_id, const PacketValue &value)
{
    check();
    on_gui([conn = QPointer<CommConnection>(connection_), device_id, packet_id, value] {
        // Nothing a tool sends may take a board out of the emergency stop.
        if (!conn || sending_switch::emergency_stop_holds())
            return;
        conn->send(device_id, packet_id, value, false, false, /*override=*/true);
        if (ConnectionManager *manager = ConnectionManager::instance())
            manager->send_queued_packets(conn);
    });
    // True means only that the packet was queued; the closure may still drop it.
    return true;
}

std::vector<commconnection_methods::TwinPacket> IcmuWorkerLink::receive()
{
    std::vector<commconnection_methods::TwinPacket> out;
    for (const QByteArray &frame : connection_->read()) {
        auto packet = commconnection_methods::parsepacket(frame);
        if (!packet.is_empty())
            out.push_back(std::move(packet));
    }
    return out;
}

void IcmuWorkerLink::sleep(std::chrono::duration<double> duration)
{
    context_->sleep(duration);
}

void IcmuWorkerLink::check()
{
    context_->check();
}

void IcmuWorkerLink::print(const std::string &line)
{
    if (print_)
        on_gui([print = print_, text = QString::fromStdString(line)] { print(text); });
}
