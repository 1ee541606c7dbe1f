#pragma once
// The station's drawings of its arms, end effectors and link attachments as URDF texts, by path
// under visualisation/assets/urdfs. Simple shapes sized like the real arms: the first line about
// 50 mm across, the second about 100 mm, so the tables' arrow and ring offsets sit on the links.
#include <QString>

#include <map>

namespace arm_assets {

std::map<QString, QString> arm_urdfs();
std::map<QString, QString> end_effector_urdfs();
std::map<QString, QString> attachment_urdfs();

// Package-relative paths of the finger meshes the end effectors name, with their lengths (metres).
std::map<QString, double> finger_meshes();

} // namespace arm_assets
