#pragma once
// Installs the real obstacle display, editor and collision detector for every kinematics arm made
// from then on (the 3D view does at start-up), and takes them away again.
namespace obstacle_visualisation {
void install_makers();
void uninstall_makers();
} // namespace obstacle_visualisation
