#pragma once
// The devices menu's card of one product: its name, its connection, its line and type (a type
// change makes a new product object that takes the old one's place everywhere), the simulator
// switch, a soft reset of the product's boards, removal, and the expanded part with the setup
// modules that apply to the product's class.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/transient_status.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class CommConnection;
class DevicesTabPanel;
class ExpandedBoxLayout;
class HSProduct;
class ProductClass;

class ProductSetup : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *product READ product_object NOTIFY product_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY values_changed)
    Q_PROPERTY(QStringList port_list READ port_list NOTIFY values_changed)
    Q_PROPERTY(QString product_port_name READ product_port_name NOTIFY values_changed)
    Q_PROPERTY(QStringList product_line_list READ product_line_list NOTIFY values_changed)
    Q_PROPERTY(QString product_line_str READ product_line_str NOTIFY values_changed)
    Q_PROPERTY(QStringList product_class_list READ product_class_list NOTIFY values_changed)
    Q_PROPERTY(QString product_type_str READ product_type_str NOTIFY values_changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expanded_changed)
    Q_PROPERTY(bool expanded_enabled READ expanded_enabled NOTIFY values_changed)
    Q_PROPERTY(bool simulator_enabled READ simulator_enabled NOTIFY simulator_enabled_changed)
    Q_PROPERTY(QObject *expanded_box READ expanded_box_object NOTIFY expanded_changed)
    Q_PROPERTY(QObject *note READ note CONSTANT)

public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_v2/ProductSetup.qml";
    static inline const QString ALL_PRODUCTS = QStringLiteral("All Products");

    ProductSetup(HSProduct *product, DevicesTabPanel *menu, QObject *parent = nullptr);
    ~ProductSetup() override;

    HSProduct *product() const;
    QObject *product_object() const;
    QString product_name() const { return product_name_; }
    QStringList port_list() const { return port_list_; }
    QString product_port_name() const { return product_port_name_; }
    QStringList product_line_list() const { return line_list_; }
    QString product_line_str() const { return line_; }
    QStringList product_class_list() const { return class_list_; }
    QString product_type_str() const { return type_; }
    bool expanded() const { return expanded_; }
    bool expanded_enabled() const;
    bool simulator_enabled() const;
    ExpandedBoxLayout *expanded_box() const { return box_.get(); }
    QObject *expanded_box_object() const;
    TransientStatus *note() const { return note_; }

    // The type choices for a line ("All Products" for every one) with or without factory mode.
    static std::vector<const ProductClass *> type_choices(const QString &line, bool factory_mode);
    static QString type_text(const ProductClass &cls);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void set_product_name(const QString &name);
    Q_INVOKABLE void set_port(const QString &connection_name);
    Q_INVOKABLE void set_line(const QString &line);
    Q_INVOKABLE void set_type(const QString &type_text);
    Q_INVOKABLE void set_simulator(bool on);
    Q_INVOKABLE void soft_reset();
    Q_INVOKABLE void remove_product();
    Q_INVOKABLE void set_expanded(bool on);

    // Takes a new product as the card's (a type change): the old one removes itself and is
    // deleted later; mappings, data loggers, the tab and the selection follow the new one.
    void assign_product(HSProduct *product);

    // The device ids that a soft reset reaches: 255 (every board) when the connection carries this
    // product alone, else the product's own ids.
    static std::vector<int> reset_targets(const HSProduct &product);

signals:
    void product_changed();
    void values_changed();
    void expanded_changed();
    void simulator_enabled_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void show_product();
    void rebuild_lines();
    void rebuild_types();
    void save();
    void select_product();
    bool factory_mode() const;
    // The connection shown: an arm on its simulated connection shows its real one.
    CommConnection *real_connection() const;

    QPointer<HSProduct> product_;
    QPointer<DevicesTabPanel> menu_;
    QString product_name_;
    QStringList port_list_;
    QString product_port_name_ = QStringLiteral("NONE");
    QStringList line_list_;
    QString line_ = ALL_PRODUCTS;
    QStringList class_list_;
    QString type_;
    bool expanded_ = false;
    std::unique_ptr<ExpandedBoxLayout> box_;
    TransientStatus *note_;
};

void register_product_setup();
