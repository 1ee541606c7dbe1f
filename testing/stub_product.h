#pragma once
// Products for tests that need no boards behind them.
#include "HC_Core/linked_product.h"

#include <QString>

// What a product without boards answers the link layer: no devices to poll, nothing to switch off.
// Test products derive from it and give what they need (name, kind, connection).
class BoardlessProduct : public LinkedProduct {
public:
    void set_controls_off() override {}
    void clear_current_limits() override {}
    std::optional<int> device_id_at(int) const override { return std::nullopt; }
    Clock::time_point time_last_heartbeat(int) const override { return {}; }
    void set_time_last_heartbeat(int, Clock::time_point) override {}
    int device_count() const override { return 0; }
};

// A product with only a name and a kind, for code that looks products up or records their
// packets (the data loggers) without any connection behind them.
class StubProduct : public BoardlessProduct {
public:
    explicit StubProduct(QString name, Kind kind = Kind::Arm) : name_(std::move(name)), kind_(kind) {}
    Kind kind() const override { return kind_; }
    QString product_name() const override { return name_; }
    CommConnection *connection() const override { return nullptr; }
    void set_connection(CommConnection *) override {}

private:
    QString name_;
    Kind kind_;
};
