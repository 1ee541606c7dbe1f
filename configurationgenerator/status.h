#pragma once
// The result of the generator's operations that the factory panel acts on.

namespace configurationgenerator {

enum class Status { error = 0, ok = 1 };

} // namespace configurationgenerator
