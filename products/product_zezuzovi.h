#pragma once
// The third manipulator line (Halcyra X), built on the second line's classes: its arms have the
// jaw and accessory-port managers and, on the five- and seven-function arms, the compute board
// with obstacles, the mesh obstacle and the tool marker. Its joints are AdvancedJoint boards and
// its base board a BaseCommsDevice.
#include "products/product_morvic.h"

// Marker of the third line.
struct ProductLineZezuzovI {
    static const ProductClass &static_class();
};

// The third line's own arm class. No product derives from it; callers only test against it.
struct ProductZezuzovI {
    static const ProductClass &static_class();
};

class ProductZezuzovI7 : public ProductMorvicArmKinematicsEngine6DOF {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductZezuzovI7(Ids ids = std::nullopt);
};

class ProductZezuzovI5 : public ProductMorvicArmKinematicsEngine {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductZezuzovI5(Ids ids = std::nullopt);
};

class ProductZezuzovI3 : public ProductMorvicArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductZezuzovI3(Ids ids = std::nullopt);
};

class ProductZezuzovIRotatingGrabber : public ProductMorvicArm {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }
    explicit ProductZezuzovIRotatingGrabber(Ids ids = std::nullopt);
};
