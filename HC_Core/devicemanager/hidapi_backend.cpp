/*
 * Lists and opens HID interfaces through hidapi and wraps each opened one in a channel object that
 * closes it again. Every public call takes one process-wide mutex, makes sure hidapi is
 * initialised and then enumerates afresh, so nothing about the listing is cached. Reads and writes
 * on an opened channel do not take that mutex.
 */
#include "HC_Core/devicemanager/hidapi_backend.h"

#include "HC_Core/hc_logging.h"

#include <hidapi.h>

#include <algorithm>
#include <mutex>

namespace {

const auto &logger()
{
    static const auto log = HC_Core::hc_logging::getLogger("HC_Core.hidmasterarm");
    return log;
}

// hidapi's set-up and enumeration are not safe to run from several threads at once.
std::mutex &hidapi_mutex()
{
    static std::mutex m;
    return m;
}

// The static initialiser runs hid_init() once per process. A failure is remembered and not
// retried, so the error is logged once and each later call comes back empty-handed.
bool init_hidapi()
{
    static const bool ok = [] {
        if (hid_init() != 0) {
            logger()->error("hid_init() failed: USB HID master arms cannot be opened");
            return false;
        }
        return true;
    }();
    return ok;
}

struct Interface {
    std::string path;
    int number;
    uint16_t usage_page;
    uint16_t usage;
};

// Copies what is needed out of hidapi's linked list, since the strings in it die with
// hid_free_enumeration(). Entries without a path are left out because they could not be opened.
// The caller holds hidapi_mutex().
std::vector<Interface> list_interfaces(int vendor_id, int product_id)
{
    std::vector<Interface> out;
    hid_device_info *all = hid_enumerate(uint16_t(vendor_id), uint16_t(product_id));
    for (hid_device_info *d = all; d; d = d->next)
        if (d->path)
            out.push_back({d->path, d->interface_number, d->usage_page, d->usage});
    hid_free_enumeration(all);
    return out;
}

// Owns the hidapi handle: the last shared_ptr to the channel closes it.
class HidapiChannel : public HidChannelDevice {
public:
    HidapiChannel(hid_device *device, std::string path) : device_(device), path_(std::move(path))
    {
        // Makes hid_read() return 0 at once when no report is waiting, which read_report() turns
        // into Nothing.
        hid_set_nonblocking(device_, 1);
    }
    ~HidapiChannel() override { hid_close(device_); }

    ReadStatus read_report(std::vector<uint8_t> &report) override
    {
        // The vector is grown to full size for the read and then cut to the bytes received. After
        // Error its contents mean nothing, so callers look at the status first.
        report.resize(REPORT_BUFFER);
        const int n = hid_read(device_, report.data(), report.size());
        if (n < 0)
            return ReadStatus::Error;
        report.resize(size_t(n));
        return n == 0 ? ReadStatus::Nothing : ReadStatus::Report;
    }
    bool write_report(std::span<const uint8_t> report) override
    {
        // A partial write counts as a failure.
        return hid_write(device_, report.data(), report.size()) == int(report.size());
    }
    std::string path() const override { return path_; }

private:
    static constexpr size_t REPORT_BUFFER = 65;
    hid_device *device_;
    std::string path_;
};

} // namespace

HidapiBackend::HidapiBackend(int vendor_id, int product_id) : vendor_id_(vendor_id), product_id_(product_id) {}

HidBackend::Channels HidapiBackend::connect()
{
    std::lock_guard lock(hidapi_mutex());
    if (!init_hidapi())
        return {};
    auto found = list_interfaces(vendor_id_, product_id_);
    if (found.size() < 3)
        return {};
    found.resize(3);
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.number < b.number; });
    Channels channels;
    // All three or none: an early return destroys the channels opened so far, which closes their
    // handles.
    for (const Interface &i : found) {
        hid_device *device = hid_open_path(i.path.c_str());
        if (!device) {
            logger()->warn("Could not open the HID master arm interface {}", i.path);
            return {};
        }
        channels.push_back(std::make_shared<HidapiChannel>(device, i.path));
    }
    return channels;
}

bool HidapiBackend::present(const std::string &path)
{
    std::lock_guard lock(hidapi_mutex());
    if (!init_hidapi())
        return false;
    const auto found = list_interfaces(vendor_id_, product_id_);
    return std::any_of(found.begin(), found.end(), [&](const auto &i) { return i.path == path; });
}

std::shared_ptr<HidChannelDevice> HidapiBackend::open_first_with_usage(uint16_t usage_page, uint16_t usage)
{
    std::lock_guard lock(hidapi_mutex());
    if (!init_hidapi())
        return nullptr;
    for (const Interface &i : list_interfaces(vendor_id_, product_id_)) {
        if (i.usage_page != usage_page || i.usage != usage)
            continue;
        // A matching interface that cannot be opened is logged and the search goes on to the next
        // match.
        if (hid_device *device = hid_open_path(i.path.c_str()))
            return std::make_shared<HidapiChannel>(device, i.path);
        logger()->warn("Could not open the HID interface {}", i.path);
    }
    return nullptr;
}

std::set<std::string> HidapiBackend::present_paths()
{
    std::lock_guard lock(hidapi_mutex());
    if (!init_hidapi())
        return {};
    std::set<std::string> out;
    for (const Interface &i : list_interfaces(vendor_id_, product_id_))
        out.insert(i.path);
    return out;
}
