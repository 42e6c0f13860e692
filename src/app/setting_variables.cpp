/*
 * Moves the settings between a JSON mapping and the observable variables by way of one table that
 * pairs each key with its variable. Loading and saving both walk that table, so a key listed there
 * is read and written alike. The loupe geometry is a plain optional string, so both directions
 * handle it apart.
 */
#include "app/setting_variables.h"

#include <type_traits>

namespace quorrin {

// The entries point into this object, so a table must not outlive it.
std::vector<SettingVariable> SettingVariables::setting_variables() {
    return {
        {"grid_density", &grid_density},
        {"snap_to_grid", &snap_to_grid},
        {"show_grid", &show_grid},
        {"snap_threshold", &snap_threshold},
        {"min_zoom_for_grid", &min_zoom_for_grid},
        {"naming_pattern", &naming_pattern},
        {"auto_close_threshold", &auto_close_threshold},
        {"magic_wand_tolerance", &magic_wand_tolerance},
        {"ruler_color", &ruler_color},
        {"measure_text_color", &measure_text_color},
        {"show_live_measure", &show_live_measure},
        {"show_ruler", &show_ruler},
        {"show_crosshair", &show_crosshair},
        {"wand_outline_color", &wand_outline_color},
        {"wand_fill_color", &wand_fill_color},
        {"loupe_zoom", &loupe_zoom},
        {"shape_point_count", &shape_point_count},
        {"auto_create_class_layer", &auto_create_class_layer},
        {"perspective_guide_color", &perspective_guide_color},
        {"perspective_grid_thickness", &perspective_grid_thickness},
        {"autosave_enabled", &autosave_enabled},
        {"autosave_interval_seconds", &autosave_interval_seconds},
        {"recovery_retention_count", &recovery_retention_count},
        {"recovery_max_age_days", &recovery_max_age_days},
    };
}

void SettingVariables::assign_settings(const Json& settings) {
    for (const SettingVariable& entry : setting_variables()) {
        // A missing key throws here, and the variables set before it keep their new values.
        const Json& value = settings.at(entry.key);
        std::visit(
            [&](auto* variable) {
                using Value = std::decay_t<decltype(variable->get())>;
                // The variable's own value type picks the conversion: integer, boolean or text.
                variable->set(value.get<Value>());
            },
            entry.variable);
    }
    // The key must be present, but a null gives no geometry.
    const Json& geometry = settings.at("loupe_geometry");
    loupe_geometry = geometry.is_string() ? std::optional<std::string>(geometry.get<std::string>())
                                          : std::nullopt;
}

Json SettingVariables::settings_values() {
    Json values = Json::object();
    for (const SettingVariable& entry : setting_variables()) {
        std::visit([&](auto* variable) { values[entry.key] = variable->get(); }, entry.variable);
    }
    // No geometry is written as null, which assign_settings reads back as none.
    values["loupe_geometry"] = loupe_geometry ? Json(*loupe_geometry) : Json();
    return values;
}

}  // namespace quorrin
