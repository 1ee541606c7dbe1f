// Loading the widget kit: registers its C++ types with QML and makes its hover-aware button the
// push button of every layout file (a Qt Quick Controls style whose Button is the kit's).
#pragma once

#include <QString>

class QQmlEngine;

namespace zvstyle_v3 {

inline constexpr char STYLE_NAME[] = "zvstyle_v3.style";

// Registers the C++ types (module zvstyle_v3.templates) and singletons (ZVStyle, ZVApplication,
// ZVToggleGroups in module zvstyle_v3). Safe to call more than once.
void register_types();

// Call once before the first layout file is loaded: root is the folder holding zvstyle_v3/
// (the program's own folder). Selects the kit's style for the whole process.
void install(QQmlEngine &engine, const QString &root);

// The application's palette for the toolkit's own controls: a chosen row or a text selection is
// dark text on light blue-grey. Done by install; safe to call more than once.
void apply_palette();

}  // namespace zvstyle_v3
