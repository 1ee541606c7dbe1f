#pragma once
// The expanded part of a product's setup card: the setup modules that apply to the product's
// class, from one fixed table, in the table's order. Modules are made on first use and kept; a
// module that stops applying keeps its object but has no product. A module that reports its
// product reset (new device ids) has every module read its product again.
#include "hudpanels/modules/panel_base/module_table.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class HSProduct;
class ProductSetupModule;

class ExpandedBoxLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> modules READ module_objects NOTIFY modules_changed)
public:
    struct Type {
        const char *name;
        // Class names; empty: every product.
        std::vector<const char *> classes;
        bool is_factory = false;
    };
    // module_types: every row, in order, whether its module is built into this station or not.
    static const std::vector<Type> &module_types();
    // The rows that apply to the product, in table order.
    static QStringList applying_types(const HSProduct *product, bool factory_mode);

    explicit ExpandedBoxLayout(HSProduct *product = nullptr, QObject *parent = nullptr);
    ~ExpandedBoxLayout() override;

    // Whether factory-only modules apply (the global factory switch by default).
    std::function<bool()> factory_mode;

    HSProduct *product() const;
    // A different product runs update.
    void set_product(HSProduct *product);
    // The modules shown, in table order, each given the product.
    void update();
    // Every module made so far reads its product again.
    Q_INVOKABLE void refresh();

    const std::vector<ProductPanel *> &modules() const { return table_.active(); }
    QList<QObject *> module_objects() const;
    ProductSetupModule *module(const QString &name) const;

signals:
    void modules_changed();
    // A module changed the product's ids.
    void product_reset();

private:
    QPointer<HSProduct> product_;
    ModuleTable table_;
};
