// Production workflow profiles: named bundles of the auto-annotation parameters, the annotation
// quality profile and the golden template, kept in the workspace manifest's extensions (one may
// be active) and exchanged as ".quorworkflow" files. Record functions only: nothing here writes
// a file; the caller saves the manifest.
#pragma once

#include <optional>
#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view WORKFLOW_PROFILES_KEY = "quorrin.workflow_profiles";
inline constexpr int WORKFLOW_PROFILES_VERSION = 1;
inline constexpr std::string_view WORKFLOW_PROFILE_FORMAT = "QuorrinWorkflowProfile";
inline constexpr int WORKFLOW_PROFILE_SCHEMA_VERSION = 1;
inline constexpr std::string_view DEFAULT_WORKFLOW_PROFILE_NAME = "Production Profile";
inline constexpr std::string_view WORKFLOW_PROFILE_GONE = "The selected workflow profile no longer exists.";

// The default auto-annotation settings: {minimum_area_percent 0.25, sensitivity 60,
// maximum_objects 20, confidence_threshold_percent 70.0, convert_geometry true,
// class_thresholds {}}.
Json default_auto_annotation_settings();

// A fresh, complete profile {id, name, created_at, updated_at, auto_annotation,
// quality_profile, inspection_profile}: missing fields take their defaults (a new UUID, the
// name "Production Profile", now), present ones are converted (reals cut toward zero for the
// whole-number settings; "false" is true), then the quality and inspection profiles are
// normalised (their errors pass on), and only then the ranges are tested. ValueError with the
// user's sentence, or the conversion's error.
Json normalize_workflow_profile(const Json& profile);

// {version 1, active_id (text or null), profiles}: the stored profiles that normalise, in
// order; a missing, malformed or other-version store reads as empty. Never throws.
Json workflow_profiles(const Json& manifest);

// Normalises `profile`, stamps updated_at, replaces the stored profile with its id in place or
// appends it, makes it active when asked, writes the store back and returns a copy.
Json save_workflow_profile(Json& manifest, const Json& profile, bool activate = true);
// Removes every profile with this id (compared as text), clears active_id when it named it,
// writes the store back (also when nothing matched); whether a profile was removed.
bool delete_workflow_profile(Json& manifest, const Json& profile_id);
// Makes the profile active and returns it; ValueError "The selected workflow profile no longer
// exists." for an id that names none.
Json activate_workflow_profile(Json& manifest, const Json& profile_id);
// The active profile, or nothing.
std::optional<Json> active_workflow_profile(const Json& manifest);

// {format, schema_version 1, profile: the profile normalised again}.
Json build_workflow_profile_payload(const Json& profile);
// The normalised profile of an exchange mapping. ValueError "This is not a Quorrin Workflow
// Profile." for another format, "Unsupported workflow profile version." for a version other
// than 1 (missing counts as 0); a version that is no whole number raises its conversion error.
Json parse_workflow_profile_payload(const Json& payload);

}  // namespace quorrin
