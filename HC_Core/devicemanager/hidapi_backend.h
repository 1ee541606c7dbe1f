#pragma once
// The master arm through hidapi (hidraw on Linux, the HID class driver on Windows).
#include "HC_Core/devicemanager/hid_backend.h"

class HidapiBackend : public HidBackend {
public:
    HidapiBackend(int vendor_id, int product_id);
    Channels connect() override;
    bool present(const std::string &path) override;

private:
    int vendor_id_;
    int product_id_;
};
