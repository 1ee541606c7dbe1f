#pragma once
// Named obstacle sets, kept in "obstacle_configurations.json" in the settings folder: each name
// gives eight entries, the user boxes of slots 2..5 (six millimetre values each) and then the user
// cylinders of slots 2..5 (seven values each). The built-in set "NONE" is all zeros and can be
// neither replaced nor removed.
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace obstacle_visualisation {

class ObstacleConfigurationManager : public QObject {
    Q_OBJECT
public:
    static constexpr char OBSTACLE_CONFIGURATION_SAVE_FILE[] = "obstacle_configurations.json";
    static constexpr int BOX_ENTRIES = 4;
    static constexpr int CYLINDER_ENTRIES = 4;
    using Configuration = std::vector<std::vector<double>>;

    // The newest manager (the station makes one at start-up).
    static ObstacleConfigurationManager *instance;

    explicit ObstacleConfigurationManager(QObject *parent = nullptr);
    ~ObstacleConfigurationManager() override;

    // False for a built-in name, a set that is not eight lists of six (boxes) or seven
    // (cylinders) finite numbers, or a file that cannot be written; else stored and saved.
    bool add_obstacle_configuration(const QString &name, const Configuration &configuration);
    QStringList get_obstacle_configuration_names() const;
    // The saved set, else the built-in one; nothing for an unknown name or a malformed saved set
    // (logged), so nothing malformed reaches an arm.
    std::optional<Configuration> get_obstacle_configuration_from_name(const QString &name) const;
    // A saved set is deleted and the file saved (true); otherwise the file is saved unchanged
    // and the result is false.
    bool remove_configuration(const QString &name);

    static bool is_valid(const Configuration &configuration);

signals:
    void configurations_changed();

private:
    bool save();

    nlohmann::ordered_json saved_ = nlohmann::ordered_json::object();
    // Set when the file held something else than an object: it is kept aside before a save.
    bool keep_aside_before_save_ = false;
};

} // namespace obstacle_visualisation
