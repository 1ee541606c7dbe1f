/*
 * Implements the light as a product without boards: its ids, one polling list, and a panel made
 * through the line_managers makers. Removal may be asked for explicitly or come from the
 * destructor, and both go through remove_self().
 */
#include "products/product_hl.h"

#include "HC_Core/enums/packets.h"
#include "products/product_lines.h"

#include <algorithm>

HC_DEFINE_PRODUCT_CLASS(ProductHL, &HSProduct::static_class())

ProductHL::ProductHL(Ids ids)
    : HSProduct(static_class(), ids ? std::move(ids) : Ids(std::vector<int>(
                                                            product_class_facts("ProductHL").default_ids)))
{
    name = DEFAULT_NAME;
    // One inner list for the one board, empty at first.
    heartbeat_packets = {{}};
    default_heartbeat_packets = {{}};
    hud = line_managers::make<line_managers::LightPanel>(line_managers::makers().light_panel,
                                                         static_cast<HSProduct &>(*this));
}

ProductHL::~ProductHL()
{
    // The qualified name says which remove_self() runs, since virtual calls in a destructor do not
    // reach further derived classes.
    if (!removed())
        ProductHL::remove_self();
}

std::map<QString, int> ProductHL::deviceid_names() const
{
    // front() on an empty vector is undefined.
    if (device_ids.empty())
        return {};
    return {{QStringLiteral("lights"), device_ids.front()}};
}

void ProductHL::set_new_heartbeat_array(const std::vector<int> &packets)
{
    std::vector<int> kept;
    for (int packet : packets)
        if (packet != int(PacketID::KM_END_VEL) && packet != int(PacketID::KM_END_POS))
            kept.push_back(packet);
    heartbeat_packets = {kept};
}

void ProductHL::load_settings(const LoadSettings &settings)
{
    product_lines::load_name_and_connection(*this, settings, /*keep_name_when_empty=*/true);
}

void ProductHL::remove_self()
{
    HSProduct::remove_self();
    // Clearing `hud` makes a second removal skip the panel.
    if (hud) {
        hud->remove();
        hud.reset();
    }
}
