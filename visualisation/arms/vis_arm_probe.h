#pragma once
// The inspection arm's model: the arm with an adjustable probe on its probe link.
#include "visualisation/arms/probe.h"
#include "visualisation/arms/vis_arm.h"

#include <QPointer>

class VisArmProbe : public VisArm {
    Q_OBJECT
public:
    static constexpr int DEFAULT_OFFSET = 25;
    static constexpr int DEFAULT_LENGTH = 100;
    static constexpr int DEFAULT_DIAMETER = 25;

    VisArmProbe(ProductArm &product, const nlohmann::json &section, VisWidget *view);

    // Millimetres; the whole-number part counts, and 0 or less or the current value changes nothing.
    void set_probe_offset(double value);
    void set_probe_length(double value);
    void set_probe_diameter(double value);

    int probe_offset() const { return offset_; }
    int probe_length() const { return length_; }
    int probe_diameter() const { return diameter_; }
    Probe *probe() const { return probe_; }

private:
    void set(int &field, double value);

    QPointer<Probe> probe_;
    int offset_ = DEFAULT_OFFSET;
    int length_ = DEFAULT_LENGTH;
    int diameter_ = DEFAULT_DIAMETER;
};
