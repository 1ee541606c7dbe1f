#pragma once
// Installs the makers of the per-arm managers (jaw, accessory port, probe, tool marker, mounting
// pose) and of the arms' joint-limit bars, so every product made afterwards gets the real ones instead of the null helpers. The
// station installs them before the saved products load; tests install the ones they use.
class VisWidget;

namespace arm_managers {

// `view`: the main 3D view the tool and mounting gizmos appear in (null: none are shown).
void install(VisWidget *view);
void uninstall();

} // namespace arm_managers
