#pragma once
// A product with only a name and a kind, for code that looks products up or records their
// packets (the data loggers) without any connection behind them.
#include "HC_Core/linked_product.h"

#include <QString>

class StubProduct : public LinkedProduct {
public:
    explicit StubProduct(QString name, Kind kind = Kind::Arm) : name_(std::move(name)), kind_(kind) {}
    Kind kind() const override { return kind_; }
    QString product_name() const override { return name_; }
    CommConnection *connection() const override { return nullptr; }
    void set_connection(CommConnection *) override {}
    void set_controls_off() override {}
    void clear_current_limits() override {}
    std::optional<int> device_id_at(int) const override { return std::nullopt; }
    Clock::time_point time_last_heartbeat(int) const override { return {}; }
    void set_time_last_heartbeat(int, Clock::time_point) override {}
    int device_count() const override { return 0; }

private:
    QString name_;
    Kind kind_;
};
