/*
 * Chooses which panel modules serve a product by walking the rows in order, making a module the
 * first time its row applies and then reusing it. Two vectors run in parallel, rows and made
 * modules, and the active list holds plain pointers into the second. A selection follower can
 * drive the same update whenever another product is selected.
 */
#include "hudpanels/modules/panel_base/module_table.h"

#include "products/hs_product.h"
#include "products/selected_device_manager.h"

// `rows_` is declared before `made_`, so its size is read after the move has filled it. Index i
// means the same row in both vectors.
ModuleTable::ModuleTable(std::vector<Row> rows) : rows_(std::move(rows)), made_(rows_.size()) {}

ModuleTable::~ModuleTable()
{
    // No selection change may reach modules that are going.
    follower_.reset();
}

bool ModuleTable::applies(const Row &row, const HSProduct *product, bool factory_mode) const
{
    if (!product || product->removed() || (row.factory_only && !factory_mode))
        return false;
    if (row.classes.empty())
        return true;
    // One matching class is enough, and a subclass counts as a match; null entries are skipped.
    for (const ProductClass *cls : row.classes)
        if (cls && product->product_class().is_subclass_of(*cls))
            return true;
    return false;
}

std::vector<ProductPanel *> ModuleTable::update(HSProduct *product, bool factory_mode)
{
    active_.clear();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row &row = rows_[i];
        if (!applies(row, product, factory_mode)) {
            // A module that no longer applies is kept but loses its product, so its registrations
            // are released and it can be reused later.
            if (made_[i])
                made_[i]->set_product(nullptr);
            continue;
        }
        if (!made_[i] && row.make)
            made_[i] = row.make();
        // A row without a maker, or whose maker gave nothing, is left out of the active list,
        // which therefore holds no null pointers.
        if (!made_[i])
            continue;
        made_[i]->set_product(product);
        active_.push_back(made_[i].get());
    }
    return active_;
}

// Null means either that no row has this name or that its module has not been made yet.
ProductPanel *ModuleTable::module(const QString &name) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].name == name)
            return made_[i].get();
    return nullptr;
}

void ModuleTable::follow_selection(std::function<bool()> factory_mode, std::function<void()> changed)
{
    // The lambda holds `this`, so the follower must not outlive the table. Factory mode is asked
    // again at each change, not fixed here.
    auto apply = [this, factory_mode, changed](HSProduct *product) {
        update(product, factory_mode ? factory_mode() : false);
        if (changed)
            changed();
    };
    follower_ = std::make_unique<product_lines::SelectionFollower>(apply);
    if (SelectedDeviceManager::instance)
        apply(SelectedDeviceManager::instance->selected());
}
