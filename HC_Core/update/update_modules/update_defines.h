#pragma once
// Which images go to which boards: the board types of an update bundle, their device ids, which
// link and product accept which types, and the runners that serve them, in the order they run.
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>

class HSProduct;

namespace update_defines {

inline const QString HS2_703_STR = QStringLiteral("HS2_703");
inline const QString HS2_711_STR = QStringLiteral("HS2_711");
inline const QString HS2_708_STR = QStringLiteral("HS2_708");
inline const QString HS2_ZO2_STR = QStringLiteral("HS2_ZO2");
inline const QString HS1_703_STR = QStringLiteral("HS1_703");
inline const QString HC_703_STR = QStringLiteral("HC_703");
inline const QString HC_705_BASE_STR = QStringLiteral("HC_705_Rev2_0_BASE");
inline const QString HC_705_END_STR = QStringLiteral("HC_705_Rev2_0_EndEff");

// Board type -> the device ids such boards carry.
const std::map<QString, QList<int>> &update_device_id_set();
// "serial" or "udp" -> the board types that link accepts.
const std::map<QString, QStringList> &connection_update_sets();
// Product class name -> the board types its update takes.
const std::map<QString, QStringList> &product_update_sets();
// Per link type, the runners in the order they run, each with the board types it takes.
struct RunnerEntry {
    QString runner;
    QStringList board_types;
};
const std::map<QString, QList<RunnerEntry>> &update_classes_set();

// The board types the product's update takes: those of its own class or of the nearest ancestor
// listed. Empty for a product nothing updates.
QStringList update_types_for(const HSProduct &product);

} // namespace update_defines

// A bundle as a runner gets it: board type -> (image path, device ids).
using UpdateSet = std::map<QString, std::pair<QString, QList<int>>>;
