#pragma once
// The product-class fixture for tests of arms whose managers and models are real: the GUI
// application first (models and gizmos are Quick 3D objects), a sandbox home (the managers save
// the user's settings), and make<T>() for an arm the fixture removes at the end.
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
    template <typename T>
    T &make()
    {
        products.push_back(std::make_unique<T>());
        return static_cast<T &>(*products.back());
    }
};
