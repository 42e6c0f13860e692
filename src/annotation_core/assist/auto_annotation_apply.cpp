/*
 * Writes the accepted proposals of an analysed batch into the workspace's state files as one
 * change that is undone if it fails. apply_workspace_batch() first checks digests, builds the new
 * payloads in memory and runs the optional inspection, so a refusal at that stage leaves the files
 * alone. It then backs up the manifest and the state files, writes the states, saves the manifest,
 * records journal and audit entries and saves the manifest again. If something throws once the
 * state backups begin, the files are restored from the backups and the manifest object from a
 * copy. Named fault points sit in front of the writing steps so that tests can interrupt them.
 */
#include "annotation_core/assist/auto_annotation_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "annotation_core/assist/auto_annotation_history.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/shape_naming.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/audit_trail.h"
#include "annotation_core/workspace/workspace_records.h"
#include "annotation_core/workspace/workspace_service.h"

namespace fs = std::filesystem;

namespace quorrin {
namespace {

// Holding the hook in a function-local static means it is constructed on first use, whatever the
// initialisation order of other globals. It starts out empty, which makes step() do nothing.
std::function<void(std::string_view, const fs::path&)>& fault_hook() {
    static std::function<void(std::string_view, const fs::path&)> hook;
    return hook;
}

// Called just before the step it names. An exception thrown by the hook is not caught here, so to
// the caller it looks as if the step itself had failed.
void step(std::string_view name, const fs::path& path) {
    if (fault_hook()) fault_hook()(name, path);
}

// The error_code overload turns a failed lookup into false instead of an exception, which matters
// in the restore code.
bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Compares ids as text, so an id stored as a number still matches. The returned pointer goes into
// the manifest and is valid only while its items list is neither resized nor replaced.
Json* manifest_item(Json& manifest, const std::string& id) {
    Json& items = manifest["items"];
    if (!items.is_array()) return nullptr;
    for (Json& item : items) {
        if (item.is_object() && item.contains("id") && str_of(item["id"]) == id) return &item;
    }
    return nullptr;
}

std::string changed_sentence(const std::string& name) {
    return name + " changed after analysis; run batch analysis again.";
}

// One queued state write.
struct QueuedWrite {
    const ProposalBatchItem* item = nullptr;
    Json payload;
    long long added = 0;
    std::optional<Json> inspection;  // the item's ItemInspectionResult
};

// What the restore needs for one state file. A file that did not exist before has no backup, and
// undoing its write means deleting it.
struct Remembered {
    fs::path state_path;
    std::optional<fs::path> backup;
    bool existed = false;
};

// The fields of an item record that an apply may change. Their earlier values go into the journal
// as before_metadata, so a field newly written to the record below has to be added here as well.
constexpr std::array<std::string_view, 6> METADATA_KEYS = {
    "object_count", "status", "modified_at", "inspection_status", "inspection_checked_at",
    "inspection_failed_measurements"};

// The state of an item, read once for both its digest and its content.
struct ReadState {
    std::string digest;
    std::optional<MigrationResult> migrated;  // none without a state file
};

ReadState read_item_state(const fs::path& path) {
    ReadState state;
    if (!regular_file_at(path)) {
        // An item without a state file gets the marker digest, which matches only if the analysis
        // recorded the same marker; a file that has appeared since then therefore counts as a
        // change.
        state.digest = std::string(MISSING_DIGEST);
        return state;
    }
    // Digest and content come from the same bytes, so a write between two separate reads cannot
    // pair the digest of one version with the shapes of another.
    const std::string bytes = read_file_bytes(path);
    state.digest = workspace_state_digest_of_bytes(bytes);
    Json root = parse_json(bytes);
    if (!root.is_object()) throw ValueError("Annotation file root must be a JSON object.");
    state.migrated = migrate_workspace_state(std::move(root));
    return state;
}

}  // namespace

void set_auto_annotation_fault_for_testing(
    std::function<void(std::string_view, const fs::path&)> fault) {
    // Passing an empty function switches the fault points off again.
    fault_hook() = std::move(fault);
}

void auto_annotation_fault_point(std::string_view name, const fs::path& path) { step(name, path); }

void copy_file_preserving(const fs::path& source, const fs::path& target) {
    struct stat info{};
    // The file's details are taken before it is read, because reading may update the access time
    // that is to be preserved.
    if (::stat(source.c_str(), &info) != 0) throw OsError(source.string(), std::strerror(errno));
    // The mask keeps the permission bits and drops the file type: a mode of 0100644 becomes 0644.
    atomic_write_bytes(target, read_file_bytes(source), static_cast<unsigned>(info.st_mode & 07777));
    // The write has just given the target new times, so the source's times can be set only
    // afterwards.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
        throw OsError(target.string(), std::strerror(errno));
    }
}

// Builds one shape from a proposal. An override takes precedence over the suggested class, and an
// index outside the class list leads to class_id -1 with the general naming pattern and colours.
// `shapes` must already hold the item's earlier shapes, including those added in the same run,
// since numbering and colour depend on them.
Json batch_shape(const AnalyzedObjectProposal& analysis, const std::vector<Json>& shapes,
                 const Json& label_classes, std::string_view naming_pattern,
                 const std::vector<std::string>& colors, bool convert_geometry,
                 std::optional<long long> class_override) {
    const long long index = class_override.value_or(analysis.suggested_class_id);
    std::string pattern;
    std::string color;
    long long class_id = -1;
    if (label_classes.is_array() && index >= 0 && index < static_cast<long long>(label_classes.size())) {
        const Json& label_class = label_classes[static_cast<std::size_t>(index)];
        const Json& name = member(label_class, "name");
        // Classes are counted from 1 in names: an unnamed class at index 2 becomes "Class 3" and,
        // without a pattern of its own, uses "Class 3_#".
        const std::string class_name = truthy(name) ? str_of(name) : "Class " + std::to_string(index + 1);
        const Json& class_pattern = member(label_class, "pattern");
        pattern = truthy(class_pattern) ? str_of(class_pattern) : class_name + "_#";
        const Json& class_color = member(label_class, "color");
        color = truthy(class_color) ? str_of(class_color) : "red";
        class_id = index;
    } else {
        pattern = std::string(naming_pattern);
        // The colours rotate with the number of shapes present: with 7 shapes and 3 colours, 7 % 3
        // = 1 picks the second colour.
        color = colors.empty() ? "red" : colors[shapes.size() % colors.size()];
    }
    std::vector<std::string> names;
    names.reserve(shapes.size());
    for (const Json& shape : shapes) {
        const Json& name = member(shape, "name");
        // A shape without a text name contributes an empty string, so the list stays as long as
        // `shapes`.
        names.push_back(name.is_string() ? name.get<std::string>() : std::string());
    }
    const long long number = next_counter_from_existing(pattern, names, shapes.size(), 1);

    Json shape = proposal_geometry(analysis, convert_geometry);
    shape["name"] = apply_naming_pattern(pattern, number);
    shape["color"] = std::move(color);
    shape["class_id"] = class_id;
    shape["group"] = std::string(DEFAULT_GROUP);
    shape["locked"] = false;
    return shape;
}

ApplyResult apply_workspace_batch(const ProposalBatch& batch, const ApplyRequest& request,
                                  ApplyWorkspace& target) {
    if (request.selected_item_ids.empty()) throw ValueError("Select at least one workspace item.");
    const std::set<std::string> selected(request.selected_item_ids.begin(),
                                         request.selected_item_ids.end());
    // A batch without preparation data uses a default-constructed one; it is static so that the
    // reference below stays valid.
    static const PreparedBatch no_preparation;
    const PreparedBatch& prepared = batch.prepared ? *batch.prepared : no_preparation;
    Json& manifest = target.manifest;

    // --- checks: nothing is written before all of them passed ---
    if (is_newer_extension_version(find_extension_value(manifest, AUTO_ANNOTATION_HISTORY_KEY),
                                   CHANGE_JOURNAL_VERSION)) {
        throw ValueError("The auto-annotation history was written by a newer version.");
    }
    // The images the items have now, wherever a relink put them, hashed on all cores: proposals
    // found on another picture are never written.
    std::vector<const ProposalBatchItem*> considered;
    std::vector<fs::path> images;
    for (const ProposalBatchItem& item : batch.items) {
        // Selected ids that the batch does not know or that are not ready are skipped silently,
        // whereas one missing from the manifest stops the whole apply.
        if (!selected.contains(item.id) || item.status != BATCH_READY) continue;
        const Json* record = manifest_item(manifest, item.id);
        if (record == nullptr) {
            throw ValueError(item.name + " is no longer part of the workspace; run batch analysis again.");
        }
        considered.push_back(&item);
        // `images` and `considered` grow together, so the same index refers to the same item in
        // both and later in image_digests.
        images.push_back(target.workspace.absolute(workspace_item_managed_image(*record)));
    }
    std::vector<std::string> image_digests(images.size());
    // Each index writes only its own string in a vector that is already full size, so the threads
    // need no lock.
    parallel_for(images.size(), 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            try {
                image_digests[i] = workspace_image_digest(images[i]);
            } catch (const OsError&) {
                // An empty digest differs from any digest the analysis recorded with content, so
                // the user is told that the item changed instead of getting a file error.
                image_digests[i].clear();  // unreadable now: not what was analysed
            }
        }
    });

    std::vector<QueuedWrite> queue;
    for (std::size_t at = 0; at < considered.size(); ++at) {
        const ProposalBatchItem& item = *considered[at];
        ReadState read = read_item_state(item.state_path);
        // The comparison covers the whole state file, so even an edit unrelated to the proposals
        // stops the batch. Because the queue is still only in memory, items checked earlier are
        // not written either.
        if (read.digest != item.state_digest) throw ValueError(changed_sentence(item.name));
        if (image_digests[at] != item.image_digest) throw ValueError(changed_sentence(item.name));
        Json state;
        if (read.migrated) {
            if (read.migrated->read_only) {
                throw ValueError(item.name + " is read-only because it contains unsupported fields.");
            }
            state = std::move(read.migrated->payload);
        } else {
            // Without a state file the new shapes go into a copy of the prepared default state.
            state = prepared.default_state;
        }

        std::vector<std::size_t> accepted;
        // When reviewed positions are given, the confidence threshold is ignored, and an item
        // absent from that map contributes nothing.
        if (request.accepted_proposal_indices) {
            const auto found = request.accepted_proposal_indices->find(item.id);
            if (found != request.accepted_proposal_indices->end()) {
                for (long long position : found->second) {
                    if (position < 0 || position >= static_cast<long long>(item.analyses.size())) {
                        throw ValueError("The reviewed proposal selection for " + item.name + " is invalid.");
                    }
                    accepted.push_back(static_cast<std::size_t>(position));
                }
            }
        } else {
            for (std::size_t i = 0; i < item.analyses.size(); ++i) {
                // Confidence is a fraction and the threshold a percentage: 0.5 becomes 50.0 and
                // passes a threshold of 50, since the limit is inclusive.
                if (item.analyses[i].confidence() * 100.0 >= request.confidence_threshold_percent) {
                    accepted.push_back(i);
                }
            }
        }
        // An item with nothing accepted is not queued, so its file and its manifest record stay as
        // they are.
        if (accepted.empty()) continue;

        std::vector<Json> shapes;
        if (state.contains("polygons") && state["polygons"].is_array()) {
            shapes.reserve(state["polygons"].size() + accepted.size());
            // The shapes are moved out and leave empty values in `state`; the list is put back
            // complete once the new ones are added.
            for (Json& shape : state["polygons"]) shapes.push_back(std::move(shape));
        }
        const auto overrides = request.class_overrides_by_item.find(item.id);
        for (std::size_t position : accepted) {
            std::optional<long long> override_class;
            if (overrides != request.class_overrides_by_item.end()) {
                const auto chosen = overrides->second.find(static_cast<long long>(position));
                if (chosen != overrides->second.end()) override_class = chosen->second;
            }
            // Each new shape is built from the list as it stands, so the second one sees the name
            // of the first and takes its number accordingly.
            shapes.push_back(batch_shape(item.analyses[position], shapes, prepared.label_classes,
                                         prepared.naming_pattern, prepared.colors,
                                         request.convert_geometry, override_class));
        }
        const std::size_t count = shapes.size();
        state["polygons"] = Json(std::move(shapes));
        // One flag per shape is written and each is true, so shapes that were hidden before become
        // visible as well.
        state["polygon_visibility"] = Json(std::vector<bool>(count, true));
        queue.push_back({&item, build_workspace_state_payload(state, state),
                         static_cast<long long>(accepted.size()), std::nullopt});
    }
    if (queue.empty()) throw ValueError("No proposals meet the selected confidence threshold.");

    // Stays null when no profile was given, and the journal and the result then carry that null.
    Json inspection = nullptr;
    if (truthy(request.inspection_profile)) {
        const Json profile = normalize_profile(request.inspection_profile);
        long long passed = 0, failed = 0, errors = 0;
        Json results = Json::array();
        for (QueuedWrite& write : queue) {
            Json result = Json::object();
            result["item_id"] = write.item->id;
            result["name"] = write.item->name;
            // Inspection reports but does not block: a FAIL is only recorded, and a type or value
            // error marks this item as ERROR while the others go on.
            try {
                std::vector<const Json*> shapes;
                // The pointers lead into the queued payload, which is not modified while the
                // report is made.
                for (const Json& shape : write.payload["polygons"]) shapes.push_back(&shape);
                Json calibration = member(write.payload, "measurement_calibration");
                if (!calibration.is_object()) {
                    // Without a stored calibration, lengths are measured in pixels at a ratio of
                    // 1.0.
                    calibration = {{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}};
                }
                const InspectionReport report = inspect_against_template(shapes, profile, calibration);
                result["status"] = report.passed ? "PASS" : "FAIL";
                result["report"] = report.to_mapping();
                ++(report.passed ? passed : failed);
            } catch (const TypeError& error) {
                result["status"] = "ERROR";
                result["error"] = error.what();
                ++errors;
            } catch (const ValueError& error) {
                result["status"] = "ERROR";
                result["error"] = error.what();
                ++errors;
            }
            // Copied here because the next line moves the result into the summary.
            write.inspection = result;
            results.push_back(std::move(result));
        }
        inspection = {{"template", member(profile, "name")}, {"passed", passed}, {"failed", failed},
                      {"errors", errors}, {"items", std::move(results)}};
    }

    // --- writes ---
    const std::string stamp = backup_stamp();
    const fs::path manifest_backup =
        fs::path(target.manifest_path.string() + std::string(AUTO_BACKUP_INFIX) + stamp + ".bak");
    // Serves two purposes: the restore puts it back into memory, and the journal reads the old
    // item fields from it.
    const Json manifest_before = manifest;
    step("backup", manifest_backup);
    // Runs outside the try block because no workspace file has been changed yet, so a failure here
    // needs no restore.
    copy_file_preserving(target.manifest_path, manifest_backup);

    std::vector<Remembered> remembered;
    ApplyResult result;
    try {
        // The state files are backed up before the first of them is written. If a backup fails
        // halfway, `remembered` lists only items whose copy succeeded, and none of the states has
        // been altered.
        for (const QueuedWrite& write : queue) {
            Remembered entry{write.item->state_path, std::nullopt, regular_file_at(write.item->state_path)};
            if (entry.existed) {
                entry.backup = fs::path(entry.state_path.string() + std::string(AUTO_BACKUP_INFIX) +
                                        stamp + ".bak");
                step("backup", *entry.backup);
                copy_file_preserving(entry.state_path, *entry.backup);
            }
            remembered.push_back(std::move(entry));
        }
        for (const QueuedWrite& write : queue) {
            step("write", write.item->state_path);
            // The state goes to disk before its manifest record is updated, and the manifest is
            // saved only after the whole queue has been written.
            atomic_write_json(write.item->state_path, write.payload);
            Json* record = manifest_item(manifest, write.item->id);
            if (record == nullptr) {
                throw ValueError(write.item->name +
                                 " is no longer part of the workspace; run batch analysis again.");
            }
            const std::string now = target.now();
            (*record)["object_count"] = static_cast<long long>(write.payload["polygons"].size());
            (*record)["modified_at"] = now;
            const Json& status = member(*record, "status");
            // Only a missing or "New" status moves on; a status set to something else is kept.
            if (status.is_null() || status == "New") (*record)["status"] = "In Progress";
            if (write.inspection) {
                (*record)["inspection_status"] = (*write.inspection)["status"];
                (*record)["inspection_checked_at"] = now;
                // An ERROR result has no report, so its failed measurement count is stored as 0.
                const Json& report = member(*write.inspection, "report");
                (*record)["inspection_failed_measurements"] =
                    report.is_object() ? to_int(member(report, "failed_measurements")) : 0;
            }
        }
        step("manifest", target.manifest_path);
        // The first of two saves: it stores the updated item records, while journal, audit entry
        // and the removal of the review follow in the second.
        target.save_manifest();

        Json items = Json::array();
        long long added = 0;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const QueuedWrite& write = queue[i];
            // The backup loop added one entry per queued write in the same order, so the index
            // fits both lists.
            const Remembered& entry = remembered[i];
            Json metadata = Json::object();
            const Json* before = nullptr;
            // The live record already has its new values, so the old ones have to come from the
            // copy taken before the writes.
            if (manifest_before.contains("items") && manifest_before["items"].is_array()) {
                for (const Json& item : manifest_before["items"]) {
                    if (item.is_object() && item.contains("id") && str_of(item["id"]) == write.item->id) {
                        before = &item;
                        break;
                    }
                }
            }
            for (std::string_view key : METADATA_KEYS) {
                // A field the record did not have is noted as null.
                metadata[std::string(key)] = before != nullptr ? member(*before, key) : Json();
            }
            Json transaction_item = Json::object();
            transaction_item["item_id"] = write.item->id;
            transaction_item["name"] = write.item->name;
            transaction_item["state_file"] = target.workspace.relative(entry.state_path);
            // A null backup together with state_existed false marks a state file that this change
            // created.
            transaction_item["backup_file"] =
                entry.backup ? Json(target.workspace.relative(*entry.backup)) : Json();
            transaction_item["state_existed"] = entry.existed;
            transaction_item["before_digest"] = write.item->state_digest;
            // Computed from the file just written, so it describes what is really on disk;
            // before_digest is the one verified before the writes.
            transaction_item["after_digest"] = workspace_state_digest(entry.state_path);
            transaction_item["before_metadata"] = std::move(metadata);
            transaction_item["after_object_count"] =
                static_cast<long long>(write.payload["polygons"].size());
            transaction_item["added_count"] = write.added;
            items.push_back(std::move(transaction_item));
            added += write.added;
        }
        Json change = Json::object();
        change["status"] = "applied";
        change["added_count"] = added;
        change["updated_items"] = static_cast<long long>(queue.size());
        change["items"] = std::move(items);
        change["manifest_backup"] = target.workspace.relative(manifest_backup);
        change["inspection"] = inspection;
        step("journal", target.manifest_path);
        // The journal entry comes before the audit event because the event quotes the
        // transaction's id.
        const Json transaction = append_auto_annotation_change(manifest, change);
        const std::string transaction_id = str_of(transaction["id"]);

        Json details = Json::object();
        details["transaction_id"] = transaction_id;
        details["added_count"] = added;
        details["updated_items"] = static_cast<long long>(queue.size());
        details["inspection_passed"] = inspection.is_null() ? Json() : inspection["passed"];
        details["inspection_failed"] = inspection.is_null() ? Json() : inspection["failed"];
        step("audit", target.manifest_path);
        append_audit_event(manifest, "auto_annotation.applied", details);
        Json& extensions = writable_extensions(manifest);
        // The saved review ends with the change it led to. It is removed before the second save,
        // so the file never shows the journal entry next to a review still open.
        extensions.erase(std::string(AUTO_ANNOTATION_REVIEW_KEY));
        step("manifest", target.manifest_path);
        target.save_manifest();

        // The result is filled only after the final save, so a caller receives it only for a
        // change that was fully recorded.
        result.added = added;
        result.updated_items = static_cast<long long>(queue.size());
        result.transaction_id = transaction_id;
        result.manifest_backup = manifest_backup;
        for (const Remembered& entry : remembered) {
            if (entry.backup) result.state_backups.push_back(*entry.backup);
        }
        result.inspection = inspection;
    } catch (...) {
        // Every step is tried; the first failure of the restore is not allowed to hide the
        // others, and the original error is the one reported.
        for (const Remembered& entry : remembered) {
            // Each file has its own try block, so one that cannot be restored does not keep the
            // next from being restored.
            try {
                if (entry.existed) {
                    if (entry.backup && regular_file_at(*entry.backup)) {
                        copy_file_preserving(*entry.backup, entry.state_path);
                    }
                } else if (regular_file_at(entry.state_path)) {
                    // The file did not exist before the apply, so removing it restores the earlier
                    // situation.
                    fs::remove(entry.state_path);
                }
            } catch (...) {
            }
        }
        try {
            // The manifest file is put back after the states, and the backup files themselves stay
            // on disk.
            if (regular_file_at(manifest_backup)) copy_file_preserving(manifest_backup, target.manifest_path);
        } catch (...) {
        }
        // The caller's object must match the restored file, or a later save would write the failed
        // change after all.
        manifest = manifest_before;
        // The inner handlers have finished by now, so this rethrows the error that started the
        // restore.
        throw;
    }
    return result;
}

}  // namespace quorrin
