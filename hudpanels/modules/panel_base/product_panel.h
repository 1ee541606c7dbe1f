#pragma once
// An operator panel that shows one product (or none): what it registers on the product goes
// through `bound`, so a new product, a removed product or the panel's end leaves nothing behind.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/product_bound_controller.h"

class HSProduct;

class ProductPanel : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *product READ product_object NOTIFY product_changed)
public:
    explicit ProductPanel(QObject *parent = nullptr);
    ~ProductPanel() override;

    HSProduct *product() const { return bound.product(); }
    QObject *product_object() const;
    // Lets go of the previous product first; the same product again changes nothing.
    void set_product(HSProduct *product);

signals:
    void product_changed();

protected:
    // After the product changed (nothing when it is gone or none): register what the panel needs.
    virtual void on_product(HSProduct *product) { (void)product; }

    ProductBoundController bound;
};
