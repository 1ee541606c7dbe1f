/*
 * Connects a panel to its product by passing changes to the controller in `bound`, then running
 * the on_product hook and signalling. A removal takes the same last two steps with a null product.
 */
#include "hudpanels/modules/panel_base/product_panel.h"

#include "products/hs_product.h"

ProductPanel::ProductPanel(QObject *parent) : OperatorPanel(parent)
{
    bound.on_product_gone = [this] {
        on_product(nullptr);
        emit product_changed();
    };
}

ProductPanel::~ProductPanel() = default;

QObject *ProductPanel::product_object() const { return bound.product(); }

void ProductPanel::set_product(HSProduct *product)
{
    // Null does not count as unchanged, so setting it again still runs the hook and emits the
    // signal.
    if (product && product == bound.product())
        return;
    bound.set_product(product);
    // Read back from the controller, because a product already removed is held as none and the
    // hook must then get null.
    on_product(bound.product());
    emit product_changed();
}
