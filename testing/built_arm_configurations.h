#pragma once
// Tests do not run from the program's folder, so arms built in a test read the arm
// configurations the build placed beside the program (build/products/arm_configurations.json).
#include "products/arm_configuration_file.h"

inline QString built_arm_configurations() { return QStringLiteral(HC_BUILD_ROOT "/products/arm_configurations.json"); }

inline void use_built_arm_configurations() { arm_configuration_file::set_path(built_arm_configurations()); }
