#pragma once
// What the health displays (the error summary grid, the health panel, the hardware-error log)
// share about a product: its boards, its serial number as far as it is known, and whether a
// master arm's silent boards are only the ones a master arm of its size does not have.
#include <QString>

#include <optional>
#include <vector>

class Device;
class HSProduct;
class MasterArm;

namespace product_health {

// The product's boards in their order: an arm's device_list, a master arm's boards; none for
// products without boards (the light).
std::vector<Device *> product_devices(const HSProduct *product);
// The board of that id, or null.
Device *device_with_id(const HSProduct *product, int device_id);
// The product's serial number from what its base board has already reported (no request is
// made); nothing while it is unknown.
std::optional<QString> serial_number_text(const HSProduct *product);

// A master arm is addressed as six rotate boards; those beyond its functions are not fitted, so
// up to 6 - (functions - 1) of its boards may be silent. True only when its function count is
// known (the base board reported its model number), at least one board answers and no more boards
// than that are silent: a master arm whose size is unknown is never taken as working.
bool master_arm_silent_boards_expected(const MasterArm &arm);
// The number of boards that may be silent for a master arm of `functions` functions (nothing for
// counts outside 1..7).
std::optional<int> master_arm_allowed_silent(int functions);

// The names of the silent boards as the health texts list them: ['A', 'B'].
QString board_name_list(const std::vector<QString> &names);

} // namespace product_health
