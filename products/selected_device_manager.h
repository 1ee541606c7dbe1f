#pragma once
// The product that most panels and the 3D view follow. One manager per process, held by the
// class; a second construction is refused. Selecting null means no product is selected.
#include "products/observable.h"

#include <QObject>

class HSProduct;

class SelectedDeviceManager : public QObject {
    Q_OBJECT
public:
    // The one manager, or null before the application built it.
    static SelectedDeviceManager *instance;

    // Throws std::runtime_error "Can only create one instance of SelectedDeviceManager." when
    // one exists.
    explicit SelectedDeviceManager(QObject *parent = nullptr);
    ~SelectedDeviceManager() override;

    // Watchers are told on every change.
    Observable<HSProduct *> selected_device;

    HSProduct *selected() const { return selected_device.get().value_or(nullptr); }
    void set_selected_device(HSProduct *product);

    // A product that is going away stops being the selected one.
    static void forget(HSProduct *product);
};
