/*
 * Holds the process's one selected product and publishes changes to it through an observable. The
 * static instance pointer is set by the constructor and cleared by the destructor, so a new
 * manager can be built after the old one is gone.
 */
#include "products/selected_device_manager.h"

#include "HC_Core/qt_format.h"
#include "hc_logging.h"
#include "products/hs_product.h"

#include <stdexcept>

SelectedDeviceManager *SelectedDeviceManager::instance = nullptr;

namespace {
std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("selected_device_manager");
    return logger;
}
} // namespace

SelectedDeviceManager::SelectedDeviceManager(QObject *parent) : QObject(parent)
{
    if (instance)
        throw std::runtime_error("Can only create one instance of SelectedDeviceManager.");
    instance = this;
}

SelectedDeviceManager::~SelectedDeviceManager()
{
    if (instance == this)
        instance = nullptr;
}

void SelectedDeviceManager::set_selected_device(HSProduct *product)
{
    // Null becomes an empty optional, so clearing an empty selection compares equal below and
    // neither logs nor tells the watchers.
    const std::optional<HSProduct *> value = product ? std::optional(product) : std::nullopt;
    if (value == selected_device.get())
        return;
    log()->info("New selected_device {}", product ? product->name.get().value_or(QString()) : QStringLiteral("None"));
    selected_device = value;
}

void SelectedDeviceManager::forget(HSProduct *product)
{
    // Does nothing when no manager exists or another product is selected.
    if (instance && instance->selected() == product)
        instance->set_selected_device(nullptr);
}
