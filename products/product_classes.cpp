/*
 * Calls the static_class() of the line, arm, camera and light classes so that their descriptors
 * exist and can be looked up by name before any product has been made.
 */
#include "products/product_classes.h"

void register_product_classes()
{
    // A function-local static runs its initialiser once, even when several threads arrive
    // together, so later calls cost a check of a flag.
    static const bool done = [] {
        // Creating a descriptor is the whole purpose of these calls, so the returned references
        // are dropped.
        ProductLineMorvic::static_class();
        ProductLineZezuzovI::static_class();
        ProductZezuzovI::static_class();
        ProductMorvicArmKinematicsEngine6DOF::static_class();
        ProductVelto5::static_class();
        ProductVelto5Probe::static_class();
        ProductVelto5InlineC::static_class();
        ProductVelto3::static_class();
        ProductVelto2RotatingGrabber::static_class();
        ProductVelto290DegRotate::static_class();
        ProductVeltoSingle90DegRotate::static_class();
        ProductVeltoSingleRotate::static_class();
        ProductVeltoGrabber::static_class();
        ProductMorvic7::static_class();
        ProductMorvic5::static_class();
        ProductMorvic3::static_class();
        ProductMorvic2RotatingGrabber::static_class();
        ProductMorvicSingleRotate::static_class();
        ProductZezuzovI7::static_class();
        ProductZezuzovI5::static_class();
        ProductZezuzovI3::static_class();
        ProductZezuzovIRotatingGrabber::static_class();
        ProductHN2::static_class();
        ProductHL::static_class();
        return true;
    }();
    (void)done;
}
