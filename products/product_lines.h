#pragma once
// What the product lines share: boards built from a class's row of the class table, the end of a
// concrete arm's construction (its Cartesian-direct joints and the selection), the following of
// the selected product by kinematics arms, and the name and connection rules of load_settings.
#include "products/base_products.h"
#include "products/line_managers.h"
#include "products/load_settings.h"
#include "products/product_class_table.h"
#include "products/selected_device_manager.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace product_lines {

// A board of the class `board`, with no connection, at `device_id`.
std::unique_ptr<Device> make_board(BoardClass board, int device_id);

// The ids a new product uses: the given list, or the class's default ids when none was given (a
// product with fixed ids always uses its own). A list shorter than the boards is refused with
// std::invalid_argument "List length does not match the amount of device_ids".
std::vector<int> ids_for(const ProductClassFacts &facts, const ProductClass::Ids &ids);

// The boards of a class's row, taking `ids` in order: `owned` and `devices` in the row's order,
// `joints` as the row lists them, and the row's default end effector. The line classes assign the
// boards' roles (mounting, presets, base).
ArmBoards make_boards(const ProductClassFacts &facts, const std::vector<int> &ids);

// The last steps of building a concrete arm, once every class level is built: the joints that may
// be driven directly during Cartesian control, and (for every arm that does) making the new arm
// the selected product.
void finish_arm_construction(ProductArm &arm);

// The descriptor texts of a class row.
ProductClass::Definition class_definition(std::string_view class_name, std::vector<const ProductClass *> bases,
                                          ProductClass::Factory factory = {});

template <typename T>
ProductClass::Factory factory_of()
{
    return [](const ProductClass::Ids &ids) -> std::unique_ptr<HSProduct> { return std::make_unique<T>(ids); };
}

// load_settings: the name (when `keep_name_when_empty` is false, also an empty one) and the
// connection named by the settings, when there is one of that name.
void load_name_and_connection(HSProduct &product, const LoadSettings &settings, bool keep_name_when_empty = false);

// Calls `on_change` with the selected product whenever the selection changes, for as long as the
// object lives and the selected-device manager exists.
class SelectionFollower {
public:
    SelectionFollower() = default;
    explicit SelectionFollower(std::function<void(HSProduct *)> on_change);
    ~SelectionFollower();
    SelectionFollower(const SelectionFollower &) = delete;
    SelectionFollower &operator=(const SelectionFollower &) = delete;
    void stop();

private:
    QPointer<SelectedDeviceManager> manager_;
    hc::CallbackToken token_ = 0;
};

} // namespace product_lines

// Defines Class::static_class() for a concrete product class: the texts of its row of the class
// table, the given bases (descriptors) and a factory that builds it from an optional id list.
#define HC_DEFINE_PRODUCT_CLASS(Class, ...)                                                                  \
    const ProductClass &Class::static_class()                                                               \
    {                                                                                                        \
        static const ProductClass c(                                                                         \
            product_lines::class_definition(#Class, {__VA_ARGS__}, product_lines::factory_of<Class>()));    \
        return c;                                                                                            \
    }
