#pragma once
// Every product class of the lines, the tilt camera and the light, in one include.
#include "products/product_hl.h"
#include "products/product_hn.h"
#include "products/product_type.h"
#include "products/product_velto.h"
#include "products/product_zezuzovi.h"

// Registers every product class of this package by name (ProductClass::find then knows them), so
// a saved product can be rebuilt before any product of its class was made. Cheap after the
// first call.
void register_product_classes();
