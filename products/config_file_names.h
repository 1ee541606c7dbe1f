#pragma once
// Which configuration file in a folder belongs to which board of a product: per product line a
// table from device id to file names in order of preference (the first one present in the folder
// is the board's). The arm tables look at the id's lowest four bits, the master-arm table at the
// whole id.
//
//   first line (ProductType::HS1_ACTUATOR)    1..6: "A.json", "AxisA.json", "Axis_A.json", "x1.json" ... F/x6
//   second line (ProductType::HS2_ACTUATOR)   1..7: as above up to G/x7; 13: "RU2708.json", "x13.json";
//                                             14: "HS2Base.json", "x14.json"
//   master arm (ProductType::CONTROL_PASSTHROUGH)  192: "MA_0.json", "xC0.json";
//                                             193..199: "MA_A.json", "xC1.json" ... "MA_G.json", "xC7.json";
//                                             206: "MABase.json", "xCE.json"
#include <optional>
#include <string>
#include <vector>

class HSProduct;

enum class ConfigFileTable { FirstLine, SecondLine, MasterArm };

// The table of the product's line, by the ProductType list that holds its class; none for a
// product of any other kind.
std::optional<ConfigFileTable> config_file_table(const HSProduct &product);

// The board's file names in order of preference; empty when the table has no entry for the id.
std::vector<std::string> config_file_names(ConfigFileTable table, int device_id);

// The first of the board's names among `files`; none when there is none.
std::optional<std::string> pick_config_file(const std::vector<std::string> &names,
                                            const std::vector<std::string> &files);
