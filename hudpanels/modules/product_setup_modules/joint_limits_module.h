#pragma once
// Shows or hides the arm's joint-limit bars in the 3D view. The bars belong to the arm shown: a
// new product, or the card refreshing, hides them and turns the switch off.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

class ProductArm;

class JointLimitsModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(bool show_limits READ show_limits WRITE set_show_limits NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/JointLimitsModule.qml";

    explicit JointLimitsModule(QObject *parent = nullptr);
    ~JointLimitsModule() override;

    bool disabled_in_sim() const override { return false; }
    bool show_limits() const { return !shown_on_.isNull(); }
    void set_show_limits(bool on);
    void refresh() override;

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    QPointer<ProductArm> shown_on_;
};
