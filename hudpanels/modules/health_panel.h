#pragma once
// The Tools menu's "Health" card: the operator picks an arm or master arm and sees, module by
// module, whether its boards communicate, whether a sealed housing loses pressure, whether joints
// are due for service, which hardware faults the boards report and, for a master arm, its supply
// voltage. It sends nothing but the odometer requests and the heartbeats its modules need.
#include "hudpanels/modules/panel_base/module_table.h"
#include "hudpanels/modules/panel_base/operator_panel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "products/hs_product.h"
class ReportDetailsPanel;

class HealthProductSelectorButton : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(bool down READ down NOTIFY down_changed)
public:
    HealthProductSelectorButton(QString text, QObject *parent) : QObject(parent), text_(std::move(text)) {}
    QString text() const { return text_; }
    bool down() const { return down_; }
    void set_down(bool down);

signals:
    void down_changed();

private:
    QString text_;
    bool down_ = false;
};

// One toggle group: a button per arm, then per master arm.
class HealthProductSelector : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> buttons READ button_objects NOTIFY buttons_changed)
public:
    using QObject::QObject;
    QList<QObject *> button_objects() const;
    const std::vector<HealthProductSelectorButton *> &buttons() const { return buttons_; }
    HSProduct *product() const { return product_; }
    // Rebuilt from the products now present, pressing the selected device's button (or the first).
    void rebuild();
    void clear_product();
    Q_INVOKABLE void press(int index);
    // The product named by the pressed button (none when no product has that name).
    std::function<void(HSProduct *)> on_product;

signals:
    void buttons_changed();

private:
    void set_product(HSProduct *product);
    std::vector<HealthProductSelectorButton *> buttons_;
    QPointer<HSProduct> product_;
};

// The module column: the framework's module table for the chosen product.
class HealthModuleLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> modules READ module_objects NOTIFY modules_changed)
public:
    explicit HealthModuleLayout(QObject *parent = nullptr);
    ~HealthModuleLayout() override;
    QList<QObject *> module_objects() const;
    void set_product(HSProduct *product);
    HSProduct *product() const { return product_; }
    ProductPanel *module(const QString &name) const { return table_.module(name); }
    const std::vector<ProductPanel *> &active() const { return table_.active(); }

signals:
    void modules_changed();

private:
    ModuleTable table_;
    QPointer<HSProduct> product_;
};

class HealthPanel : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *product READ product_object NOTIFY product_changed)
    Q_PROPERTY(QObject *selector READ selector CONSTANT)
    Q_PROPERTY(QObject *module_layout READ module_layout CONSTANT)
    Q_PROPERTY(bool report_button_disabled READ report_button_disabled NOTIFY product_changed)
    Q_PROPERTY(QObject *report_form READ report_form NOTIFY report_form_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/HealthPanel.qml";

    explicit HealthPanel(QObject *parent = nullptr);
    ~HealthPanel() override;

    HSProduct *product() const { return product_; }
    QObject *product_object() const;
    void set_product(HSProduct *product);
    HealthProductSelector *selector() const { return selector_; }
    HealthModuleLayout *module_layout() const { return layout_; }
    bool report_button_disabled() const;
    QObject *report_form() const;

    // The diagnostics report form for the panel's product (an arm).
    Q_INVOKABLE void open_report();
    Q_INVOKABLE void close_report();
    // Releases the Tools menu's Health item, which closes the card.
    Q_INVOKABLE void close();

signals:
    void product_changed();
    void report_form_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    QPointer<HSProduct> product_;
    HealthProductSelector *selector_;
    HealthModuleLayout *layout_;
    std::unique_ptr<ReportDetailsPanel> report_;
    hc::CallbackToken removal_token_ = 0;
};

namespace hudpanels_modules {
void register_health_panel();
} // namespace hudpanels_modules
