#pragma once
// A fixed, ordered table of panel modules, each applying to some product classes. For a product
// the table makes every applying module on first use and keeps it, gives it the product, gives
// every other module made so far no product, and lists the applying ones in table order. Modules
// marked factory-only apply only in factory mode.
#include "hudpanels/modules/panel_base/product_panel.h"
#include "products/product_lines.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class HSProduct;
class ProductClass;

class ModuleTable {
public:
    struct Row {
        QString name;
        // Empty: every product.
        std::vector<const ProductClass *> classes;
        bool factory_only = false;
        std::function<std::unique_ptr<ProductPanel>()> make;
    };

    explicit ModuleTable(std::vector<Row> rows);
    ~ModuleTable();

    // The modules that apply to `product`, in table order, each given the product.
    std::vector<ProductPanel *> update(HSProduct *product, bool factory_mode);
    const std::vector<ProductPanel *> &active() const { return active_; }
    // The module of that row, when it was made.
    ProductPanel *module(const QString &name) const;
    bool applies(const Row &row, const HSProduct *product, bool factory_mode) const;

    // Updates the table for the selected product whenever the selection changes (and now), then
    // calls `changed`; stops when the table goes away.
    void follow_selection(std::function<bool()> factory_mode, std::function<void()> changed = {});

private:
    std::vector<Row> rows_;
    std::vector<std::unique_ptr<ProductPanel>> made_;
    std::vector<ProductPanel *> active_;
    std::unique_ptr<product_lines::SelectionFollower> follower_;
};
