// The user settings as observable variables, which the drawing tools, the autosave and the
// settings window read: the application object holds them and loads and saves them with the
// settings file.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "annotation_core/json/json_types.h"
#include "runtime/variable.h"

namespace quorrin {

using IntVariable = Variable<long long>;
using BoolVariable = Variable<bool>;
using TextVariable = Variable<std::string>;

// A setting variable with its settings key.
struct SettingVariable {
    const char* key;
    std::variant<IntVariable*, BoolVariable*, TextVariable*> variable;
};

// The twenty-five settings at their start values until the settings file's are loaded.
struct SettingVariables {
    // The twenty-four variables, in the order the settings are loaded.
    std::vector<SettingVariable> setting_variables();
    // Sets the variables and `loupe_geometry` from a normalised settings mapping (every value
    // of its setting's kind, as the settings service gives it).
    void assign_settings(const Json& settings);
    // The twenty-five settings as a mapping; the variables are not changed.
    Json settings_values();

    IntVariable shape_point_count{64};
    BoolVariable auto_create_class_layer{false};
    TextVariable perspective_guide_color{"#00FFFF"};
    IntVariable perspective_grid_thickness{1};
    BoolVariable autosave_enabled{true};
    IntVariable autosave_interval_seconds{120};
    IntVariable recovery_retention_count{5};
    IntVariable recovery_max_age_days{14};
    BoolVariable show_grid{false};
    IntVariable snap_threshold{5};
    IntVariable min_zoom_for_grid{300};
    TextVariable naming_pattern{"P#"};
    IntVariable auto_close_threshold{5};
    IntVariable grid_density{1};
    BoolVariable snap_to_grid{false};
    IntVariable magic_wand_tolerance{30};
    TextVariable ruler_color{"#00FF00"};
    TextVariable measure_text_color{"#FFFF00"};
    BoolVariable show_live_measure{true};
    BoolVariable show_ruler{true};
    BoolVariable show_crosshair{false};
    TextVariable wand_outline_color{"#00FFFF"};
    TextVariable wand_fill_color{""};
    IntVariable loupe_zoom{4};
    // The loupe window's last geometry text: a setting, but a plain field.
    std::optional<std::string> loupe_geometry;
};

}  // namespace quorrin
