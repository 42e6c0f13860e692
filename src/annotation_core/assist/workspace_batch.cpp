/*
 * Digests tie an analysis to the image bytes and the shapes it was made from, and a batch run uses
 * them as cache keys to decide which items need work. Worker slots claim items from a shared
 * counter, and each fills the record at its item's own position, so the results need no sorting.
 * For one item, the image is hashed, the cache is asked, and only a miss goes on to decoding,
 * masking the existing shapes and searching for objects. The stop flags and the hit count are
 * atomic, while one mutex guards the finished count and the progress callback.
 */
#include "annotation_core/assist/workspace_batch.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>

#include <opencv2/core.hpp>

#include "annotation_core/assist/analysis_cache.h"
#include "annotation_core/assist/batch_policy.h"
#include "annotation_core/assist/object_proposals.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_records.h"

namespace fs = std::filesystem;

namespace quorrin {
namespace {

// The error_code overload reports a failed lookup as false instead of throwing, so a missing,
// unreachable or non-regular path takes the same branch in every caller.
bool batch_regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The canonical encoding refuses what JSON cannot hold, like the digests' reference encoder.
void refuse_non_finite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) {
                throw ValueError("Out of range float values are not JSON compliant");
            }
            break;
        case Json::value_t::array:
        case Json::value_t::object:
            for (const Json& child : value) refuse_non_finite(child);
            break;
        default:
            break;
    }
}

// Only the shapes enter the hash, so edits to other parts of a state leave its digest unchanged.
// An absent or falsy list and a payload that is no object all hash as an empty array.
std::string shapes_digest(Json payload) {
    MigrationResult migrated = migrate_workspace_state(std::move(payload));
    Json shapes = Json::array();
    if (migrated.payload.is_object()) {
        auto found = migrated.payload.find("polygons");
        if (found != migrated.payload.end() && truthy(*found)) shapes = std::move(*found);
    }
    Json mapping = Json::object();
    mapping["polygons"] = std::move(shapes);
    // Must run before encoding: the ValueError it throws is what sends the two public digest
    // functions to their raw-byte fallback.
    refuse_non_finite(mapping);
    return sha256_hex(canonical_json(mapping));
}

// The finite check comes first because converting NaN or infinity to an integer is undefined in
// C++. Truncation goes toward zero: 60.9 gives 60 and -0.5 gives 0.
long long whole(double value, const char* what) {
    if (!std::isfinite(value)) {
        throw ValueError(std::string("cannot convert float ") + (std::isnan(value) ? "NaN" : "infinity") +
                         " to integer (" + what + ")");
    }
    return static_cast<long long>(std::trunc(value));
}

// The migrated state of an item, or the prepared default when it has no state file.
Json batch_item_state(const PreparedBatchItem& item, const PreparedBatch& prepared) {
    if (!batch_regular_file_at(item.state_path)) return prepared.default_state;
    MigrationResult migrated = migrate_workspace_state(read_json(item.state_path));
    // A read-only migration result is refused rather than analysed in part; two warnings a and b
    // end up in the message as "a; b".
    if (migrated.read_only) {
        std::string joined;
        for (const std::string& warning : migrated.warnings) {
            if (!joined.empty()) joined += "; ";
            joined += warning;
        }
        throw ValueError("Workspace state contains unsupported fields and is read-only: " + joined);
    }
    return std::move(migrated.payload);
}

// `parameters` key the cache; the detector gets the values as typed (`typed`), so that its
// own range checks see them unrounded.
void analyze_item(ProposalBatchItem& record, const PreparedBatch& prepared,
                  const AnalysisParameters& parameters, const BatchAnalysisOptions& typed,
                  double threshold, std::atomic<long long>& hits) {
    // Hashing and decoding share this one buffer, so the digest describes exactly the pixels
    // analysed even if the file is replaced meanwhile.
    std::string bytes;
    const bool present = batch_regular_file_at(record.image_path);
    if (present) {
        bytes = read_file_bytes(record.image_path);
        record.image_digest = sha256_hex(bytes);
    } else {
        record.image_digest = std::string(MISSING_DIGEST);
    }
    record.cache_key = analysis_cache_key(record.id, record.image_digest, record.state_digest,
                                          parameters, prepared.label_classes);
    if (std::optional<CachedAnalysis> cached =
            cached_analysis(prepared.analysis_cache, record.cache_key)) {
        record.analyses = std::move(cached->analyses);
        record.existing_count = cached->existing_count;
        // The threshold is not part of the key, so the count is worked out afresh on a hit: moving
        // from 70 to 80 percent reuses the stored analyses.
        record.eligible_count = eligible_count(record.analyses, threshold);
        record.cache_hit = true;
        record.status = std::string(BATCH_READY);
        // Relaxed order is enough for a plain tally that is read only after the parallel loop has
        // returned.
        hits.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Tested after the lookup, so the record already carries its key and digest when this error is
    // thrown.
    if (!present) {
        throw OsError("", "Managed image is missing: " + record.image_path.string());
    }
    const cv::Mat image = decode_image_rgb(bytes);
    // Swapping with an empty string gives the memory back; clear() would usually keep the capacity
    // while the decoded image is also held.
    std::string().swap(bytes);  // the encoded copy is not needed past decoding
    const Json state = batch_item_state(record, prepared);
    // Static, so that the reference below has something lasting to bind to when the state has no
    // usable shape list.
    static const Json no_shapes = Json::array();
    auto found = state.is_object() ? state.find("polygons") : state.end();
    const Json& shapes = found != state.end() && found->is_array() ? *found : no_shapes;

    ProposalOptions options;
    options.minimum_area_percent = typed.minimum_area_percent;
    options.sensitivity = typed.sensitivity;
    options.maximum_objects = typed.maximum_objects;
    if (!shapes.empty()) options.excluded_mask = workspace_exclusion_mask(shapes, image.size());
    const std::vector<ObjectProposal> proposals = discover_object_proposals(image, options);

    // These pointers refer into the local state, which must stay alive and unchanged until the
    // analysis below returns.
    std::vector<const Json*> existing;
    existing.reserve(shapes.size());
    for (const Json& shape : shapes) existing.push_back(&shape);
    const std::size_t class_count =
        prepared.label_classes.is_array() ? prepared.label_classes.size() : 0;
    record.analyses = analyze_object_proposals(image, proposals, existing, class_count);
    record.existing_count = static_cast<long long>(shapes.size());
    record.eligible_count = eligible_count(record.analyses, threshold);
    record.status = std::string(BATCH_READY);
}

}  // namespace

std::string workspace_image_digest(const fs::path& path) {
    if (!batch_regular_file_at(path)) return std::string(MISSING_DIGEST);
    return workspace_file_sha256(path);
}

std::string workspace_state_digest_of_bytes(std::string_view bytes) {
    // The three caught types fall through to the raw hash; anything else, such as running out of
    // memory, reaches the caller.
    try {
        return shapes_digest(parse_json(bytes));
    } catch (const OsError&) {
    } catch (const TypeError&) {
    } catch (const ValueError&) {
    }
    return sha256_hex(bytes);
}

std::string workspace_state_digest(const fs::path& path) {
    if (!batch_regular_file_at(path)) return std::string(MISSING_DIGEST);
    try {
        return shapes_digest(read_json(path));
    } catch (const OsError&) {
    } catch (const TypeError&) {
    } catch (const ValueError&) {
    }
    // This second read lies outside the try, so an error it raises is not swallowed.
    return workspace_file_sha256(path);
}

AnalysisParameters AnalysisParameters::from_values(double minimum_area_percent,
                                                   double sensitivity, double maximum_objects) {
    return {minimum_area_percent, whole(sensitivity, "sensitivity"),
            whole(maximum_objects, "maximum objects")};
}

Json AnalysisParameters::to_mapping() const {
    Json mapping = Json::object();
    mapping["minimum_area_percent"] = minimum_area_percent;
    mapping["sensitivity"] = sensitivity;
    mapping["maximum_objects"] = maximum_objects;
    return mapping;
}

cv::Mat workspace_exclusion_mask(const Json& shapes, cv::Size size) {
    if (!shapes.is_array() || shapes.empty()) return cv::Mat();
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    for (const Json& shape : shapes) {
        std::optional<MaskPatch> patch = polygon_mask_patch(shape, size);
        if (!patch || patch->bounds.empty()) continue;
        // A view on the mask's own pixels, not a copy, so the OR writes into the result and
        // overlapping shapes add up. The bounds must lie inside the image, since OpenCV rejects a
        // region that reaches outside.
        cv::Mat target = mask(patch->bounds);
        cv::bitwise_or(target, patch->mask, target);
    }
    return mask;
}

std::optional<ProposalBatch> analyze_workspace_batch(std::shared_ptr<const PreparedBatch> prepared,
                                                     const BatchAnalysisOptions& options,
                                                     const std::function<bool()>& cancelled,
                                                     const BatchProgress& progress) {
    // Converted before any slot starts, so a NaN sensitivity fails the whole call instead of
    // marking every item as an error.
    const AnalysisParameters parameters = AnalysisParameters::from_values(
        options.minimum_area_percent, options.sensitivity, options.maximum_objects);
    const double threshold = options.confidence_threshold_percent;
    const std::size_t count = prepared->items.size();

    std::vector<ProposalBatchItem> records(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Kept apart from the stop flag, which an unexpected exception also sets; only a cancellation
    // may turn the result into nullopt.
    std::atomic<bool> was_cancelled{false};
    std::atomic<long long> hits{0};
    std::mutex progress_lock;
    std::size_t finished = 0;  // guarded by progress_lock

    // Each slot takes the next item until none is left, so slow items do not hold up a
    // fixed share of the others.
    auto slot = [&](std::size_t, std::size_t) {
        while (!stop.load(std::memory_order_acquire)) {
            // The atomic increment gives every position to exactly one slot; values at or past the
            // count just end the loop.
            const std::size_t position = next.fetch_add(1, std::memory_order_acq_rel);
            if (position >= count) return;
            // Slots ask this without a lock, so the callback must tolerate calls from several
            // threads. A cancellation that comes after the last item has started goes unnoticed,
            // and the batch is returned.
            if (cancelled && cancelled()) {
                was_cancelled.store(true, std::memory_order_release);
                stop.store(true, std::memory_order_release);
                return;
            }
            const PreparedBatchItem& item = prepared->items[position];
            if (progress) {
                // Reading the count and reporting it under the lock that also covers the increment
                // keeps the reported numbers from going back. A slow callback holds up the other
                // slots.
                std::lock_guard lock(progress_lock);
                progress(finished, count, "Analyzing " + item.name + "\u2026");
            }
            // No lock is needed, because the vector is never resized during the run and no other
            // slot touches this element.
            ProposalBatchItem& record = records[position];
            // Assigns only the prepared base part; the result fields keep their defaults,
            // including the error status.
            static_cast<PreparedBatchItem&>(record) = item;
            try {
                analyze_item(record, *prepared, parameters, options, threshold, hits);
            } catch (const OsError& error) {
                record.error = error.what();
            } catch (const TypeError& error) {
                record.error = error.what();
            } catch (const ValueError& error) {
                record.error = error.what();
            } catch (...) {
                // Set before rethrowing, so that the other slots finish their current item and
                // take no more.
                stop.store(true, std::memory_order_release);
                throw;
            }
            // An exception may leave a record half filled, so the results are reset. The image
            // digest and cache key stay if they were already set.
            if (record.error) {
                record.status = std::string(BATCH_ERROR);
                record.analyses.clear();
                record.existing_count.reset();
                record.eligible_count = 0;
                record.cache_hit = false;
            }
            std::lock_guard lock(progress_lock);
            ++finished;
        }
    };
    const std::size_t threads = options.threads > 0 ? options.threads : usable_cores();
    // With 8 threads and 3 items there are 3 slots; an empty batch still gets one, which returns
    // at once.
    const std::size_t slots = std::max<std::size_t>(1, std::min(threads, count));
    parallel_for(slots, 1, slot);
    if (was_cancelled.load(std::memory_order_acquire)) return std::nullopt;
    if (progress) progress(count, count, "Workspace analysis complete");

    ProposalBatch batch;
    batch.workspace_path = prepared->workspace_path;
    batch.workspace_name = prepared->workspace_name;
    batch.items = std::move(records);
    batch.confidence_threshold_percent = threshold;
    batch.analysis_parameters = parameters;
    batch.cache_hits = hits.load();
    // Failed items count as misses: 10 items with 4 hits and 1 error give 6.
    batch.cache_misses = static_cast<long long>(count) - batch.cache_hits;
    // Moved last, because the lines above still read through this pointer.
    batch.prepared = std::move(prepared);
    return batch;
}

}  // namespace quorrin
