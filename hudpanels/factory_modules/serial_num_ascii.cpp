/*
 * Lists the devices, keeps the chosen one and the typed serial, and runs reading and writing as
 * coroutines that wait for the board's answer. A send checks the text, writes it as character
 * codes, then runs a read, so the serial shown comes from the board and not from the entry field.
 * Outcomes reach the screen through set_feedback, whose signal also announces the serial and the
 * busy state. Since the panel, the product or the choice can change during a wait, both coroutines
 * check again after it.
 */
#include "hudpanels/factory_modules/serial_num_ascii.h"

#include "products/devices/base_devices.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "products/product_morvic.h"
#include "products/product_type.h"

namespace {

std::vector<HSProduct *> actuators()
{
    return ProductType::get_instances_from_type({ProductClassList(ProductType::HS2_ACTUATOR)});
}

} // namespace

SerialNumAsciiPanel::SerialNumAsciiPanel(QObject *parent) : FactoryDockedPanel(parent) {}

// Coroutines still waiting hold their own copy of this shared flag, so they can see that the panel
// is gone without touching it.
SerialNumAsciiPanel::~SerialNumAsciiPanel()
{
    *alive_ = false;
}

QStringList SerialNumAsciiPanel::device_names() const
{
    QStringList names{QStringLiteral("NONE")};
    for (HSProduct *p : actuators())
        names << p->product_name();
    for (MasterArm *m : MasterArm::instances())
        names << m->product_name();
    return names;
}

QString SerialNumAsciiPanel::device_name() const
{
    return product_ ? product_->product_name() : QStringLiteral("NONE");
}

void SerialNumAsciiPanel::on_shown()
{
    emit devices_changed();
    read_serial();
}

void SerialNumAsciiPanel::set_feedback(const QString &text)
{
    feedback_ = text;
    emit serial_changed();
}

// Arms are searched before master arms, so an arm wins a shared name; among equals in one list the
// last one wins. "NONE" or an unknown name leaves no product, and the read then asks for a device.
void SerialNumAsciiPanel::choose_device(const QString &name)
{
    product_ = nullptr;
    for (HSProduct *p : actuators())
        if (p->product_name() == name)
            product_ = p;
    if (!product_)
        for (MasterArm *m : MasterArm::instances())
            if (m->product_name() == name)
                product_ = m;
    emit devices_changed();
    read_serial();
}

bool SerialNumAsciiPanel::update_new_serial(const QString &text)
{
    // Shorter text is accepted because the field is updated while typing; the exact length is
    // checked only on sending.
    if (text.size() > LENGTH) {
        // The field goes back to what it held.
        emit serial_changed();
        set_feedback(QStringLiteral("Max length is 10 Characters"));
        return false;
    }
    new_serial_ = text;
    set_feedback(QString());
    return true;
}

// Turns codes 72, 77, 55 into "HM7". One code outside 0x20 to 0x7E, such as 0, voids the whole
// text instead of giving a partial serial.
std::optional<QString> SerialNumAsciiPanel::text_of(const std::vector<int> &codes)
{
    QString out;
    for (int c : codes) {
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
        out += QChar(c);
    }
    return out;
}

void SerialNumAsciiPanel::read_serial()
{
    async_read();
}

void SerialNumAsciiPanel::send()
{
    async_send();
}

QCoro::Task<> SerialNumAsciiPanel::async_read()
{
    const auto alive = alive_;
    // The old serial is cleared before the wait, so a failed read cannot leave another device's
    // number on screen.
    serial_.clear();
    emit serial_changed();
    // Guarded pointer: the product may be destroyed while the answer is awaited. It also records
    // which device this read belongs to.
    QPointer<HSProduct> product = product_;
    if (!product) {
        set_feedback(QStringLiteral("Select device"));
        co_return;
    }
    busy_ = true;
    std::optional<std::vector<int>> codes;
    if (auto *master = dynamic_cast<MasterArm *>(product.data())) {
        QPointer<MABase> base(master->ma_base);
        if (base)
            codes = co_await base->get_serial_num_ascii();
    } else if (auto *arm = dynamic_cast<ProductMorvicArm *>(product.data())) {
        QPointer<BaseCommsDevice> base(dynamic_cast<BaseCommsDevice *>(&arm->hm_base_708()));
        if (base)
            codes = co_await base->get_serial_num_ascii();
    }
    // This must come before any member is touched, since after the wait `this` may no longer
    // exist.
    if (!*alive)
        co_return;
    busy_ = false;
    // Another device was chosen during the wait, so this answer is dropped and not shown under the
    // wrong name.
    if (product != product_)
        co_return;
    // No answer, a missing board, a product of neither kind and an unprintable code all end in the
    // same message.
    const std::optional<QString> text = codes ? text_of(*codes) : std::nullopt;
    if (!text) {
        set_feedback(QStringLiteral("Could not get serial number"));
        co_return;
    }
    serial_ = *text;
    set_feedback(QString());
}

QCoro::Task<> SerialNumAsciiPanel::async_send()
{
    const auto alive = alive_;
    // A copy, so typing during the send does not change what is being sent.
    const QString serial = new_serial_;
    if (serial.size() != LENGTH) {
        set_feedback(QStringLiteral("Serial number must be 10 characters long"));
        co_return;
    }
    std::vector<int> codes;
    for (QChar ch : serial) {
        // An "é" is code 0xE9, above 0x7E, so it is refused even when the length is right.
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7E) {
            set_feedback(QStringLiteral("Serial number must be plain ASCII characters"));
            co_return;
        }
        codes.push_back(ch.unicode());
    }
    QPointer<HSProduct> product = product_;
    if (!product) {
        set_feedback(QStringLiteral("Select device"));
        co_return;
    }
    busy_ = true;
    emit serial_changed();
    bool sent = false;
    if (auto *master = dynamic_cast<MasterArm *>(product.data())) {
        QPointer<MABase> base(master->ma_base);
        if (base)
            sent = co_await base->set_serial_num_ascii(codes);
    } else if (auto *arm = dynamic_cast<ProductMorvicArm *>(product.data())) {
        QPointer<BaseCommsDevice> base(dynamic_cast<BaseCommsDevice *>(&arm->hm_base_708()));
        if (base)
            sent = co_await base->set_serial_num_ascii(codes);
    }
    if (!*alive)
        co_return;
    busy_ = false;
    if (!sent) {
        set_feedback(QStringLiteral("Send not successful"));
        co_return;
    }
    // The read clears the feedback when it succeeds and otherwise reports that the serial could
    // not be read.
    co_await async_read();
}
