/*
 * Keeps at most one mapping enabled by switching every mapping off before the current mapping or
 * the controller's own state changes, then switching on the one that should drive. New mappings
 * and installed defaults become current through set_current_mapping(), so they follow the same
 * rule. Loading and saving pass the file names given at construction to the base class.
 */
#include "controllers/single_mapping_controller.h"

SingleMappingController::SingleMappingController(QString name, const char *settings_file, const char *defaults_file,
                                                 QObject *parent)
    : HCController(std::move(name), parent), settings_file_(settings_file), defaults_file_(defaults_file)
{
}

SingleMappingController::~SingleMappingController() { disable_all_mappings(); }

void SingleMappingController::set_current_mapping(ControllerMapping *mapping)
{
    // Every mapping off first, so two mappings never drive at once.
    disable_all_mappings();
    HCController::set_current_mapping(mapping);
    if (mapping) {
        // A mapping chosen while the controller is off stays off; set_enabled(true) switches it on
        // later.
        mapping->set_enabled(enabled());
        set_current_edit_mapping(mapping);
    }
}

void SingleMappingController::set_enabled(bool on)
{
    // With `on` false, nothing below enables a mapping again.
    disable_all_mappings();
    HCController::set_enabled(on);
    if (on && current_mapping())
        current_mapping()->set_enabled(true);
}

void SingleMappingController::save_to_file() { save_settings_file(settings_file_); }

void SingleMappingController::load_from_file() { load_settings_file(settings_file_); }

std::vector<ControllerMapping *> SingleMappingController::read_defaults()
{
    return read_default_mappings(defaults_file(defaults_path, defaults_file_));
}

void SingleMappingController::install_defaults(std::vector<ControllerMapping *> defaults,
                                               std::optional<size_t> current_index)
{
    // No mapping is current or enabled while the list is exchanged.
    set_current_mapping(nullptr);
    replace_mappings(defaults, defaults);
    // With two defaults, index 1 picks the second and index 2 picks none.
    if (current_index && *current_index < defaults.size()) {
        set_current_mapping(defaults[*current_index]);
        set_current_edit_mapping(defaults[*current_index]);
    }
}

void SingleMappingController::save_new_mapping(const QString &new_name, const Json &object, const std::optional<QString> &)
{
    ControllerMapping *m = add_new_mapping(new_name, object);
    set_current_mapping(m);
    set_current_edit_mapping(m);
}

void SingleMappingController::delete_mapping(const QString &mapping_name)
{
    ControllerMapping *m = get_mapping_from_name(mapping_name);
    // An unknown name and a default both end here, and the caller is not told.
    if (!m || is_default(m))
        return;
    remove_mapping(m);
}
