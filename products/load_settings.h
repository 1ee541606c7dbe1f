#pragma once
// Restoring a product's saved name, connection and end effector: the device manager builds a
// saved product, gives it its ids and then calls load_settings on it; the product setup panel does
// the same for a product it creates. Every concrete product implements it by its line's rules.
#include <QString>

#include <optional>

struct LoadSettings {
    QString loaded_name;
    // The name of a connection in CommConnection::connections(); none keeps the connection.
    std::optional<QString> loaded_connection;
    // Accepted for saved files that carry it; it has no effect.
    bool enable_start = false;
    // An EndEffectors number as saved.
    std::optional<int> end_effector;
};

class LoadableProduct {
public:
    virtual ~LoadableProduct() = default;
    virtual void load_settings(const LoadSettings &settings) = 0;
};
