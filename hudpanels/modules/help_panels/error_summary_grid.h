#pragma once
// The Status tab's summary: one row per arm and master arm with a status word, a coloured button
// and light, and the number of faults since the row was last pressed. A new fault opens the Status
// tab; pressing a row opens the health panel on that product.
#include "hudpanels/modules/panel_base/product_bound_controller.h"
#include "hudpanels/modules/panel_base/strict_singleton.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class HSProduct;

class ProductStatusButtonBox : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString product_name READ product_name NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QColor button_colour READ button_colour NOTIFY changed)
    Q_PROPERTY(QColor led_colour READ led_colour NOTIFY changed)
    Q_PROPERTY(QString recent_count READ recent_count NOTIFY changed)
public:
    ProductStatusButtonBox(HSProduct *product, QObject *parent);
    ~ProductStatusButtonBox() override;

    HSProduct *product() const { return bound_.product(); }
    QString product_name() const { return product_name_; }
    QString status() const { return status_; }
    QColor button_colour() const { return button_colour_; }
    QColor led_colour() const { return led_colour_; }
    QString recent_count() const;
    int fault_count() const { return fault_count_; }

    void update_status();
    // A replaced row lets go of its product at once.
    void stop_following() { bound_.set_product(nullptr); }
    Q_INVOKABLE void open_health_panel();

signals:
    void changed();

private:
    void on_counter(Device *device);

    ProductBoundController bound_;
    QString product_name_;
    QString status_;
    QColor button_colour_;
    QColor led_colour_;
    int fault_count_ = 0;
};

class ZVErrorSummaryGrid : public QObject, public StrictSingleton<ZVErrorSummaryGrid> {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> rows READ row_objects NOTIFY rows_changed)
public:
    static constexpr char SINGLETON_ERROR[] = "Can only create one instance of ZVErrorSummaryGrid.";

    // Installs itself as the product model's error-grid maker while it lives.
    explicit ZVErrorSummaryGrid(QObject *parent = nullptr);
    ~ZVErrorSummaryGrid() override;

    QList<QObject *> row_objects() const;
    const std::vector<ProductStatusButtonBox *> &rows() const { return rows_; }
    ProductStatusButtonBox *row(const HSProduct *product) const;
    Q_INVOKABLE void set_shown(bool shown);
    void update_product_list();

signals:
    void rows_changed();

private:
    std::vector<ProductStatusButtonBox *> rows_;
    bool update_pending_ = false;
};
