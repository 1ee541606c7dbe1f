#pragma once
// A fixture for tests of the real product classes: ProductTest, plus the arm configurations the
// build placed beside the program, the product classes under their names, a selected-device manager
// (unless one is left from an earlier test) and the products the test made.
#include "built_arm_configurations.h"
#include "made_products.h"
#include "product_test_fixture.h"
#include "products/hs_product.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"

#include <memory>
#include <vector>

class ProductClassTest : public ProductTest, public MadeProducts {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        use_product_classes();
    }
    // For fixtures that must set something up (a home folder, say) before the classes are in use.
    void use_product_classes()
    {
        use_built_arm_configurations();
        register_product_classes();
        if (!SelectedDeviceManager::instance)
            selection = std::make_unique<SelectedDeviceManager>();
    }
    // The products before the selection manager that follows them.
    void destroy_products() override
    {
        products.clear();
        selection.reset();
    }

    std::unique_ptr<SelectedDeviceManager> selection;
};
