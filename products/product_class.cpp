/*
 * Product class descriptors enter a shared registry when constructed and leave it when destroyed.
 * Texts and the link kind are answered by walking the lineage from the class itself to its
 * ancestors and taking the first level that sets one. Live products are kept in lists on the
 * descriptors.
 */
#include "products/product_class.h"

#include "products/hs_product.h"

#include <algorithm>
#include <map>

namespace {
// Holds plain pointers, not ownership; the constructor and destructor keep both members in step.
struct Registry {
    std::vector<const ProductClass *> order;
    std::map<QString, const ProductClass *> by_name;
};
Registry &registry()
{
    // Built on first use, so descriptors with static storage can register whatever the order of
    // initialisation between source files.
    static Registry r;
    return r;
}

// A shared base is listed once per path: D with bases B and C, both over A, gives D, B, A, C, A.
void walk(const ProductClass *c, std::vector<const ProductClass *> &out)
{
    out.push_back(c);
    for (const ProductClass *b : c->bases())
        walk(b, out);
}
} // namespace

ProductClass::ProductClass(Definition definition) : def_(std::move(definition))
{
    // Every check runs before registration, so a rejected definition leaves no dangling pointer in
    // the registry.
    if (def_.name.isEmpty())
        throw std::logic_error("ProductClass: a product class needs a name");
    for (const ProductClass *b : def_.bases)
        if (!b)
            throw std::logic_error("ProductClass: null base of " + def_.name.toStdString());
    auto &r = registry();
    if (r.by_name.contains(def_.name))
        throw std::logic_error("ProductClass: product class " + def_.name.toStdString() + " defined twice");
    r.by_name.emplace(def_.name, this);
    r.order.push_back(this);
}

ProductClass::~ProductClass()
{
    auto &r = registry();
    r.by_name.erase(def_.name);
    std::erase(r.order, this);
}

const std::vector<const ProductClass *> &ProductClass::lineage() const
{
    // A computed lineage holds at least the class itself, so empty means not yet computed. From D,
    // B, A, C, A the first A is dropped, leaving D, B, C, A.
    if (lineage_.empty()) {
        // Depth-first, left to right, keeping the last occurrence of every class.
        std::vector<const ProductClass *> all;
        walk(this, all);
        for (size_t i = 0; i < all.size(); ++i)
            if (std::find(all.begin() + long(i) + 1, all.end(), all[i]) == all.end())
                lineage_.push_back(all[i]);
    }
    return lineage_;
}

bool ProductClass::is_subclass_of(const ProductClass &other) const
{
    const auto &l = lineage();
    return std::find(l.begin(), l.end(), &other) != l.end();
}

// The field is a pointer to a Definition member, so one search serves every text; the nearest
// non-empty one wins.
template <typename F>
QString ProductClass::first_text(F field) const
{
    for (const ProductClass *c : lineage())
        if (!(c->def_.*field).isEmpty())
            return c->def_.*field;
    return {};
}

QString ProductClass::display_name() const
{
    const QString s = first_text(&Definition::display_name);
    return s.isEmpty() ? QStringLiteral("HSProduct") : s;
}

QString ProductClass::product_code() const { return first_text(&Definition::product_code); }

QString ProductClass::line_name() const { return first_text(&Definition::line_name); }

QString ProductClass::bootloader_parity() const
{
    const QString s = first_text(&Definition::bootloader_parity);
    return s.isEmpty() ? QStringLiteral("NONE") : s;
}

LinkedProduct::Kind ProductClass::link_kind() const
{
    // Being optional, an explicit Other stops the search, while an unset kind passes it on.
    for (const ProductClass *c : lineage())
        if (c->def_.link_kind)
            return *c->def_.link_kind;
    return LinkedProduct::Kind::Other;
}

std::unique_ptr<HSProduct> ProductClass::create(const Ids &ids) const
{
    if (!def_.factory)
        throw std::logic_error("ProductClass: " + def_.name.toStdString() + " is abstract and cannot be created");
    return def_.factory(ids);
}

const ProductClass *ProductClass::find(const QString &name)
{
    auto &r = registry();
    auto it = r.by_name.find(name);
    return it == r.by_name.end() ? nullptr : it->second;
}

std::vector<const ProductClass *> ProductClass::all() { return registry().order; }

// Const because descriptors are handed out as const pointers; the list is mutable.
void ProductClass::add_instance(HSProduct *product) const { instances_.push_back(product); }

void ProductClass::remove_instance(HSProduct *product) const { std::erase(instances_, product); }
