#pragma once
// The light: one board (id 161 by default) that the station polls and drives from its head-up
// light panel. It is a product but not an arm: no boards as Device objects, no control task.
#include "products/hs_product.h"
#include "products/line_managers.h"
#include "products/load_settings.h"

#include <map>

class ProductHL : public HSProduct, public LoadableProduct {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    static inline const QString DEFAULT_NAME = QStringLiteral("HALCYRA LIGHT");

    explicit ProductHL(Ids ids = std::nullopt);
    ~ProductHL() override;

    // {"lights": the light's id}.
    std::map<QString, int> deviceid_names() const;
    std::vector<int> device_types() const { return {0}; }

    // The light's head-up panel.
    std::unique_ptr<line_managers::LightPanel> hud;

    // The light's polling list: `packets` without the Cartesian end packets.
    void set_new_heartbeat_array(const std::vector<int> &packets) override;

    // The name only when one is given; the connection of that name, if there is one.
    void load_settings(const LoadSettings &settings) override;

    // The product's removal, then the light panel goes.
    void remove_self() override;
};
