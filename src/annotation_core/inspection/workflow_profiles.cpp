/*
 * Turns loosely typed JSON into complete workflow profiles and keeps them as a list, with the id
 * of the active one, under one key of the manifest's extensions. Profiles read from the store,
 * imported or saved all pass through normalize_workflow_profile, so later code can index their
 * fields without checking. Saving, deleting and activating share one sequence: call
 * writable_extensions first so that a refusal comes early, read a normalised copy of the store,
 * change the copy, then write it back whole. An edit therefore rewrites the store with just the
 * profiles that normalised.
 */
#include "annotation_core/inspection/workflow_profiles.h"

#include <string>
#include <utility>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/field_values.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/audit_trail.h"

namespace quorrin {
namespace {

// A truthy value as text, else the fallback.
std::string profile_text_or(const Json& value, std::string fallback) {
    return truthy(value) ? str_of(value) : std::move(fallback);
}

// Returns a reference either to `value` itself or to the shared static empty object, so the caller
// must keep `value` alive while using the result. Falsy values, null among them, read as empty
// before the type is looked at; a truthy value that is not an object throws.
const Json& mapping_or_empty(const Json& value, const char* what) {
    static const Json empty = Json::object();
    if (!truthy(value)) return empty;
    if (!value.is_object()) throw TypeError(std::string(what) + " must be a mapping.");
    return value;
}

// Both ends are included. NaN fails both comparisons, so it counts as out of range.
bool in_range(double value, double low, double high) { return value >= low && value <= high; }

Json normalized_settings(const Json& given) {
    const Json& settings = mapping_or_empty(given, "Auto-annotation settings");
    // The fallback stands in for an absent key only: a key present with null hands that null to
    // the converter instead of the default.
    auto value_or = [&](std::string_view key, Json fallback) {
        auto found = settings.find(std::string(key));
        return found == settings.end() ? std::move(fallback) : *found;
    };
    Json result = Json::object();
    result["minimum_area_percent"] =
        field_to_float(value_or("minimum_area_percent", 0.25), "minimum_area_percent");
    result["sensitivity"] = field_to_int(value_or("sensitivity", 60), "sensitivity");
    result["maximum_objects"] = field_to_int(value_or("maximum_objects", 20), "maximum_objects");
    result["confidence_threshold_percent"] = field_to_float(
        value_or("confidence_threshold_percent", 70.0), "confidence_threshold_percent");
    result["convert_geometry"] = truthy(value_or("convert_geometry", true));
    Json thresholds = Json::object();
    // Kept in a named variable because mapping_or_empty returns a reference into it; a temporary
    // here could be destroyed before the loop body runs.
    const Json given_thresholds = value_or("class_thresholds", nullptr);
    for (const auto& [key, value] : mapping_or_empty(given_thresholds, "Class thresholds").items()) {
        // Keys are converted and written back in plain decimal, so two spellings of the same
        // number share one entry and the one read later wins.
        const long long index = field_to_int(Json(key), "A class_thresholds key");
        thresholds[std::to_string(index)] = field_to_float(value, "class_thresholds[" + key + "]");
    }
    result["class_thresholds"] = std::move(thresholds);
    return result;
}

// Expects the output of normalized_settings: the typed get calls rely on its fields being present
// and already converted to numbers.
void check_ranges(const Json& settings) {
    if (!in_range(settings["minimum_area_percent"].get<double>(), 0.0, 100.0)) {
        throw ValueError("Minimum object area must be between 0 and 100 percent.");
    }
    const long long sensitivity = settings["sensitivity"].get<long long>();
    if (sensitivity < 0 || sensitivity > 100) {
        throw ValueError("Sensitivity must be between 0 and 100.");
    }
    if (settings["maximum_objects"].get<long long>() <= 0) {
        throw ValueError("Maximum objects must be positive.");
    }
    if (!in_range(settings["confidence_threshold_percent"].get<double>(), 0.0, 100.0)) {
        throw ValueError("Confidence threshold must be between 0 and 100 percent.");
    }
}

Json empty_store() {
    Json store = Json::object();
    store["version"] = WORKFLOW_PROFILES_VERSION;
    store["active_id"] = nullptr;
    store["profiles"] = Json::array();
    return store;
}

void write_store(Json& manifest, Json store) {
    writable_extensions(manifest)[std::string(WORKFLOW_PROFILES_KEY)] = std::move(store);
}

// An empty result matches no stored profile, since normalising replaces a falsy id with a new
// UUID.
std::string id_text(const Json& id) { return id.is_null() ? std::string() : str_of(id); }

}  // namespace

Json default_auto_annotation_settings() { return normalized_settings(nullptr); }

Json normalize_workflow_profile(const Json& given) {
    if (!given.is_null() && !given.is_object()) {
        throw TypeError("Workflow profile must be a mapping.");
    }
    // The conditional yields a temporary, a copy of `given` unless that is null; binding it to a
    // const reference keeps it alive until the function returns.
    const Json& profile = given.is_null() ? Json::object() : given;
    // Read once, so that a profile lacking both times gets the same text for created_at and
    // updated_at.
    const std::string now = iso_local_seconds_offset();
    Json result = Json::object();
    result["id"] = profile_text_or(member(profile, "id"), uuid4());
    // Stripped before the emptiness test, so a name of nothing but blanks also falls back to the
    // default name.
    std::string name = strip(profile_text_or(member(profile, "name"), ""));
    result["name"] = name.empty() ? std::string(DEFAULT_WORKFLOW_PROFILE_NAME) : std::move(name);
    result["created_at"] = profile_text_or(member(profile, "created_at"), now);
    result["updated_at"] = profile_text_or(member(profile, "updated_at"), now);
    result["auto_annotation"] = normalized_settings(member(profile, "auto_annotation"));
    const Json& quality = member(profile, "quality_profile");
    result["quality_profile"] = normalize_quality_profile(truthy(quality) ? quality : Json());
    const Json& inspection = member(profile, "inspection_profile");
    result["inspection_profile"] = normalize_profile(truthy(inspection) ? inspection : Json::object());
    check_ranges(result["auto_annotation"]);
    return result;
}

Json workflow_profiles(const Json& manifest) {
    Json store = empty_store();
    const Json* stored = find_extension_value(manifest, WORKFLOW_PROFILES_KEY);
    // Also covers a manifest with no entry: `stored` is dereferenced only once this test has
    // passed.
    if (!is_extension_version(stored, WORKFLOW_PROFILES_VERSION)) return store;
    const Json& profiles = member(*stored, "profiles");
    if (profiles.is_array()) {
        for (const Json& profile : profiles) {
            try {
                store["profiles"].push_back(normalize_workflow_profile(profile));
            } catch (const std::exception&) {
                // A profile this version cannot read is left out, not fatal to the others.
            }
        }
    }
    const std::string active = profile_text_or(member(*stored, "active_id"), "");
    // The stored active_id is kept only if it names a profile that survived the loop above;
    // otherwise it stays null, so callers never receive an active id without its profile.
    if (!active.empty()) {
        for (const Json& profile : store["profiles"]) {
            if (profile["id"] == active) {
                store["active_id"] = active;
                break;
            }
        }
    }
    return store;
}

Json save_workflow_profile(Json& manifest, const Json& profile, bool activate) {
    writable_extensions(manifest);  // refuses a manifest it cannot write before any change
    Json saved = normalize_workflow_profile(profile);
    // Normalising keeps an updated_at that came with the profile, so the time of this save has to
    // be set afterwards.
    saved["updated_at"] = iso_local_seconds_offset();
    Json store = workflow_profiles(manifest);
    Json& profiles = store["profiles"];
    bool replaced = false;
    for (Json& stored : profiles) {
        // Replacing in place keeps the profile's position in the list. The search stops at the
        // first match, whereas deleting removes every profile with the id.
        if (stored["id"] == saved["id"]) {
            stored = saved;
            replaced = true;
            break;
        }
    }
    if (!replaced) profiles.push_back(saved);
    // Without `activate` the earlier active_id stays, even when it names the profile just
    // replaced.
    if (activate) store["active_id"] = saved["id"];
    write_store(manifest, std::move(store));
    return saved;
}

bool delete_workflow_profile(Json& manifest, const Json& profile_id) {
    writable_extensions(manifest);
    const std::string id = id_text(profile_id);
    Json store = workflow_profiles(manifest);
    Json kept = Json::array();
    bool removed = false;
    for (Json& profile : store["profiles"]) {
        if (profile["id"] == id) {
            removed = true;
        } else {
            // Moving out of the store is fine here because the id was compared first and the whole
            // array is replaced after the loop.
            kept.push_back(std::move(profile));
        }
    }
    store["profiles"] = std::move(kept);
    // A null active_id never equals a text, so a store with no active profile stays that way.
    if (store["active_id"] == id) store["active_id"] = nullptr;
    write_store(manifest, std::move(store));
    return removed;
}

Json activate_workflow_profile(Json& manifest, const Json& profile_id) {
    writable_extensions(manifest);
    const std::string id = id_text(profile_id);
    Json store = workflow_profiles(manifest);
    for (const Json& profile : store["profiles"]) {
        if (profile["id"] == id) {
            // Copied before the store is moved away, because `profile` refers into it. Returning
            // from inside the loop also keeps the iteration from going on over the moved store.
            Json activated = profile;
            store["active_id"] = id;
            write_store(manifest, std::move(store));
            return activated;
        }
    }
    // Reached before any write_store call, so an unknown id leaves the stored profiles and the
    // active one as they were.
    throw ValueError(std::string(WORKFLOW_PROFILE_GONE));
}

// Returns a copy, since the store searched here is a local that ends with the call.
std::optional<Json> active_workflow_profile(const Json& manifest) {
    const Json store = workflow_profiles(manifest);
    if (store["active_id"].is_null()) return std::nullopt;
    for (const Json& profile : store["profiles"]) {
        if (profile["id"] == store["active_id"]) return profile;
    }
    return std::nullopt;
}

Json build_workflow_profile_payload(const Json& profile) {
    Json payload = Json::object();
    payload["format"] = std::string(WORKFLOW_PROFILE_FORMAT);
    payload["schema_version"] = WORKFLOW_PROFILE_SCHEMA_VERSION;
    payload["profile"] = normalize_workflow_profile(profile);
    return payload;
}

Json parse_workflow_profile_payload(const Json& payload) {
    if (member(payload, "format") != WORKFLOW_PROFILE_FORMAT) {
        throw ValueError("This is not a Quorrin Workflow Profile.");
    }
    const Json& version = member(payload, "schema_version");
    // Only an absent key becomes 0 and so is refused as unsupported; an explicit null goes to
    // field_to_int as it is.
    if (field_to_int(version.is_null() && !payload.contains("schema_version") ? Json(0) : version,
                     "schema_version") != WORKFLOW_PROFILE_SCHEMA_VERSION) {
        throw ValueError("Unsupported workflow profile version.");
    }
    const Json& profile = member(payload, "profile");
    // An id in the payload is kept, so saving the result replaces a stored profile with the same
    // id. A falsy profile yields one made of defaults.
    return normalize_workflow_profile(truthy(profile) ? profile : Json::object());
}

}  // namespace quorrin
