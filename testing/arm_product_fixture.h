#pragma once
// The product-class fixture for tests of arms whose managers and models are real: the GUI
// application first (models and gizmos are Quick 3D objects), a sandbox home (the managers save
// the user's settings), and the arms the test made, removed at the end.
#include "gui_test_app.h"
#include "product_class_test_fixture.h"
#include "temp_home.h"

struct ArmProductHomeFirst : GuiAppFirst {
    TempHome home;
};

class ArmProductTest : public ArmProductHomeFirst, public ProductClassTest {
protected:
    void destroy_products() override
    {
        for (auto &p : products)
            p->remove_self();
        ProductClassTest::destroy_products();
    }
};
