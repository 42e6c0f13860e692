// Workspace auto-annotation analysis: the content digests that tie a result to the image and
// state file it came from, the snapshot that preparation hands to the worker, the analysed
// batch, and the analysis itself, which runs every item on all cores and keeps manifest order.
// Toolkit-free; the analysis reads files but writes none.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/assist/batch_policy.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view MISSING_DIGEST = "missing";
inline constexpr std::string_view BATCH_READY = "READY";
inline constexpr std::string_view BATCH_ERROR = "ERROR";
inline constexpr std::string_view BATCH_STALE = "STALE";

// SHA-256 hex of the file's bytes (read in 1 MiB chunks); "missing" when no regular file is
// there. OsError when it cannot be read.
std::string workspace_image_digest(const std::filesystem::path& path);
// SHA-256 hex of the canonical JSON of {"polygons": the migrated state's shapes}; "missing"
// when no regular file is there. A state that cannot be read, migrated or encoded (non-finite
// numbers included) falls back to the digest of the file's raw bytes.
std::string workspace_state_digest(const std::filesystem::path& path);
// The same for bytes already read.
std::string workspace_state_digest_of_bytes(std::string_view bytes);

// The detector parameters as the cache key and the detector take them.
struct AnalysisParameters {
    double minimum_area_percent = 0.25;
    long long sensitivity = 60;
    long long maximum_objects = 20;

    // Sensitivity and maximum truncated toward zero; ValueError for a NaN or infinite one.
    static AnalysisParameters from_values(double minimum_area_percent, double sensitivity,
                                          double maximum_objects);
    // {minimum_area_percent (real), sensitivity, maximum_objects}.
    Json to_mapping() const;
    friend bool operator==(const AnalysisParameters&, const AnalysisParameters&) = default;
};

struct PreparedBatchItem {
    std::string id;
    std::string name;
    std::filesystem::path image_path;  // absolute
    std::filesystem::path state_path;  // absolute
    std::string state_digest;
    // Filled by the worker from the bytes it analyses; empty in a fresh preparation.
    std::string image_digest;
};

// Everything the worker reads besides the files: copies only.
struct PreparedBatch {
    std::filesystem::path workspace_path;  // absolute
    std::string workspace_name;
    std::vector<PreparedBatchItem> items;  // manifest order
    Json label_classes = Json::array();
    Json default_state = Json::object();
    std::optional<long long> current_index;
    std::string naming_pattern = "P#";
    std::vector<std::string> colors;
    Json analysis_cache = Json::object();
};

struct ProposalBatchItem : PreparedBatchItem {
    std::string status{BATCH_ERROR};
    std::vector<AnalyzedObjectProposal> analyses;
    std::optional<long long> existing_count;  // absent on error
    long long eligible_count = 0;
    std::string cache_key;  // empty for items rebuilt from a saved review
    bool cache_hit = false;
    std::optional<std::string> error;
};

struct ProposalBatch {
    std::filesystem::path workspace_path;
    std::string workspace_name;
    std::shared_ptr<const PreparedBatch> prepared;
    std::vector<ProposalBatchItem> items;  // manifest order
    double confidence_threshold_percent = 70.0;
    AnalysisParameters analysis_parameters;
    long long cache_hits = 0;
    long long cache_misses = 0;
    // Set by the review: the thresholds staged with the batch, and the session it was saved
    // as, so that later saves keep the session's id and creation time.
    std::optional<ClassThresholds> class_thresholds;
    std::optional<std::string> session_id;
    std::optional<std::string> created_at;
};

struct BatchAnalysisOptions {
    double minimum_area_percent = 0.25;
    double sensitivity = 60.0;
    double maximum_objects = 20;
    double confidence_threshold_percent = 70.0;
    // Items at once; 0: one per core.
    std::size_t threads = 0;
};

// (finished items, item count, text); the finished count never goes back.
using BatchProgress = std::function<void(std::size_t, std::size_t, const std::string&)>;

// Analyses every prepared item: the image bytes are read once, hashed for the cache key and,
// on a cache miss, decoded and searched with the key's parameters, the item's shapes excluded.
// Operating-system, type and value errors make an item ERROR; any other error fails the whole
// run once the running items finished. `cancelled` is asked before each item starts: once it
// answers true no further item starts, the running ones finish, and nothing is returned.
std::optional<ProposalBatch> analyze_workspace_batch(
    std::shared_ptr<const PreparedBatch> prepared, const BatchAnalysisOptions& options,
    const std::function<bool()>& cancelled = {}, const BatchProgress& progress = {});

// The union of the masks of `shapes` at `size` (curves and angles a 5-pixel line, holes and
// analytic cutters free); an empty Mat when there are no shapes.
cv::Mat workspace_exclusion_mask(const Json& shapes, cv::Size size);

}  // namespace quorrin
