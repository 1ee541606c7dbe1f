#pragma once
// A front end without slots or shift (the keyboard, the 3D mouse): at most the current mapping is
// enabled, and only while the controller is enabled. A new mapping becomes current and edited;
// deleting one removes a mapping of the user's, never a default.
#include "controllers/controller_base.h"

#include <optional>

class SingleMappingController : public HCController {
    Q_OBJECT
public:
    // `settings_file` in the settings folder, `defaults_file` in the program's controllers folder.
    SingleMappingController(QString name, const char *settings_file, const char *defaults_file,
                            QObject *parent = nullptr);
    ~SingleMappingController() override;

    void set_current_mapping(ControllerMapping *mapping) override;
    void set_enabled(bool enabled) override;

    // The settings file; failures are logged, never thrown.
    void save_to_file() override;
    void load_from_file() override;
    void save_new_mapping(const QString &name, const Json &object, const std::optional<QString> &replaces) override;
    void delete_mapping(const QString &name) override;

    // Where the default mappings are read; empty: beside the program.
    QString defaults_path;

protected:
    // The defaults (each already given the arm it drives) become the mappings; the entry at
    // `current_index` becomes current and edited (none when out of range).
    void install_defaults(std::vector<ControllerMapping *> defaults, std::optional<size_t> current_index);
    std::vector<ControllerMapping *> read_defaults();

private:
    const char *settings_file_;
    const char *defaults_file_;
};
