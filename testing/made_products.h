#pragma once
// The products a test makes, owned by its fixture until the fixture lets them go: built as their
// C++ class, or through the class registered under a name where a table of cases names them (the
// way the station rebuilds a saved product). A product made without a connection stays on the one
// it was born on. A name no class has, or a class whose products are not what the test takes them
// for, is a mistake in the test and throws.
#include "HC_Core/commconnection.h"
#include "products/base_products.h"
#include "products/hs_product.h"
#include "products/product_class.h"

#include <QAnyStringView>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class MadeProducts {
protected:
    template <typename T>
    T &make(CommConnection *connection = nullptr)
    {
        products.push_back(std::make_unique<T>());
        return placed(static_cast<T &>(*products.back()), connection);
    }
    template <typename T = ProductArm>
    T &make(QAnyStringView class_name, CommConnection *connection)
    {
        const QString name = class_name.toString();
        const ProductClass *cls = ProductClass::find(name);
        if (!cls)
            throw std::logic_error("no class " + name.toStdString());
        products.push_back(cls->create());
        auto *made = dynamic_cast<T *>(products.back().get());
        if (!made)
            throw std::logic_error(name.toStdString() + " is not the kind of product the test wants");
        return placed(*made, connection);
    }

    std::vector<std::unique_ptr<HSProduct>> products;

private:
    template <typename T>
    static T &placed(T &product, CommConnection *connection)
    {
        if (connection)
            static_cast<HSProduct &>(product).set_connection(connection);
        return product;
    }
};
