#pragma once
// The packet graph's C++ types for layout files (module zvstyle_v3.parametergraph.templates).
namespace zvstyle_v3::parametergraph {
// Safe to call more than once.
void register_types();
}
