#pragma once
// HID devices through hidapi (hidraw on Linux, the HID class driver on Windows): those of one
// vendor and product id, or of any when both are 0.
#include "HC_Core/devicemanager/hid_backend.h"

class HidapiBackend : public HidBackend {
public:
    HidapiBackend(int vendor_id, int product_id);
    Channels connect() override;
    bool present(const std::string &path) override;
    std::shared_ptr<HidChannelDevice> open_first_with_usage(uint16_t usage_page, uint16_t usage) override;
    std::set<std::string> present_paths() override;

private:
    int vendor_id_;
    int product_id_;
};
