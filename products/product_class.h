#pragma once
// Product classes as data. Every product class (abstract levels, line markers and the concrete
// products alike) has one ProductClass descriptor: its name, its direct parents, the class texts
// the screens show (display name, product code, line, bootloader parity), how the link treats it,
// and for concrete classes the factory that builds a product from an optional id list. The
// device manager rebuilds a saved product from its class name through find(); the setup panel
// offers classes without building them; type lists are lists of descriptors.
//
// Every class level keeps its own list of live products: a product is listed by its own class
// and by every ancestor in its lineage, never by a sibling class.
#include "HC_Core/linked_product.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class HSProduct;

class ProductClass {
public:
    using Ids = std::optional<std::vector<int>>;
    using Factory = std::function<std::unique_ptr<HSProduct>(const Ids &ids)>;

    // Class texts left empty are inherited along the lineage; at the root they take the product
    // defaults (display name "HSProduct", empty code and line, parity "NONE").
    struct Definition {
        QString name;
        std::vector<const ProductClass *> bases;
        QString display_name;
        QString product_code;
        QString line_name;
        QString bootloader_parity;
        std::optional<LinkedProduct::Kind> link_kind;
        // Null for abstract classes and markers.
        Factory factory;
    };

    // Registers the class by name. A second class of the same name is a programming error
    // (std::logic_error).
    explicit ProductClass(Definition definition);
    ~ProductClass();
    ProductClass(const ProductClass &) = delete;
    ProductClass &operator=(const ProductClass &) = delete;

    const QString &name() const { return def_.name; }
    const std::vector<const ProductClass *> &bases() const { return def_.bases; }
    QString display_name() const;
    QString product_code() const;
    QString line_name() const;
    QString bootloader_parity() const;
    LinkedProduct::Kind link_kind() const;
    bool is_abstract() const { return !def_.factory; }

    // This class first, then every ancestor once; a shared ancestor comes after all of its
    // subclasses (so a diamond reads left branch, right branch, common base).
    const std::vector<const ProductClass *> &lineage() const;
    // True for the class itself and for every ancestor.
    bool is_subclass_of(const ProductClass &other) const;

    // The live products listed by this class level, in creation order.
    const std::vector<HSProduct *> &instances() const { return instances_; }
    template <typename T>
    std::vector<T *> instances_as() const
    {
        std::vector<T *> out;
        for (HSProduct *p : instances_)
            if (auto *t = dynamic_cast<T *>(p))
                out.push_back(t);
        return out;
    }

    // Builds a product of this class (the product lists itself on construction). Throws
    // std::logic_error for an abstract class; whatever the constructor throws passes through.
    std::unique_ptr<HSProduct> create(const Ids &ids = std::nullopt) const;

    // The registered class of that name, or null.
    static const ProductClass *find(const QString &name);
    // Every registered class in registration order.
    static std::vector<const ProductClass *> all();

private:
    friend class HSProduct;
    void add_instance(HSProduct *product) const;
    void remove_instance(HSProduct *product) const;
    template <typename F>
    QString first_text(F field) const;

    Definition def_;
    mutable std::vector<const ProductClass *> lineage_;
    mutable std::vector<HSProduct *> instances_;
};
