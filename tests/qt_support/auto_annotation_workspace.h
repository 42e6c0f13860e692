// A small generated workspace with one applied auto-annotation transaction, for the change
// center's tests: three grey images with dark discs; the first item is open, the second has
// two shapes, the status "Review" and inspection stamps, the third had no state file and no
// `modified_at` before the apply.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/auto_annotation_apply.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_files.h"
#include "annotation_core/workspace/workspace_records.h"
#include "annotation_core/workspace/workspace_service.h"
#include "controllers/object_proposal_controller.h"
#include "core_support/disc_pictures.h"
#include "qt_support/test_app.h"

namespace quorrin::testing {

// Reads in binary so that comparisons are byte for byte. A file that can't be opened gives an
// empty string, the same as an empty file.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists the corners from the top left, along the top edge and around, without repeating the first.
// For example, (100, 20) with side 30 gives (100, 20), (130, 20), (130, 50), (100, 50).
inline Json square_shape(double x, double y, double side, const std::string& name) {
    return {{"shape_type", "polygon"},
            {"points", Json::array({Json::array({x, y}), Json::array({x + side, y}),
                                    Json::array({x + side, y + side}), Json::array({x, y + side})})},
            {"name", name}, {"color", "red"}, {"group", "Default"}, {"locked", false}};
}

// Owns a temporary folder and the application working in it. A test calls make_workspace first,
// then apply_all, and compares files or manifest items before and after.
class AutoAnnotationWorkspace {
public:
    AutoAnnotationWorkspace() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "change-center-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~AutoAnnotationWorkspace() {
        // Passes an empty value so that a fault set by one test doesn't carry over into the next.
        set_auto_annotation_fault_for_testing({});
        std::filesystem::remove_all(folder);
    }

    void make_workspace() {
        t.app.create_workspace_at(folder / "set", {image("a.png", {{60, 60}}),
                                                   image("b.png", {{60, 60}, {180, 120}}),
                                                   image("c.png", {{170, 110}})});
        Json state = default_workspace_state();
        state["polygons"] = Json::array({square_shape(100, 20, 30, "A"), square_shape(150, 20, 20, "B")});
        state["polygon_visibility"] = Json::array({true, false});
        // Written straight to the second item's state file, not through the open document, so the
        // manifest fields below are set by hand to agree with it: two shapes, hence an
        // object_count of 2.
        write_workspace_json(state_path(1), build_workspace_state_payload(state, state));
        items()[1]["status"] = "Review";
        items()[1]["object_count"] = 2;
        items()[1]["inspection_status"] = "PASS";
        items()[1]["inspection_checked_at"] = "2026-01-02T03:04:05";
        items()[1]["inspection_failed_measurements"] = 0;
        items()[2].erase("modified_at");
        // The edits above touch only the items in memory; this save carries them, including the
        // erased `modified_at`, into the manifest.
        t.app.save_workspace_manifest();
        // Leaves the third item listed in the manifest but without a state file. A file that is
        // already absent is no error here.
        std::filesystem::remove(state_path(2));
    }
    // Analyses the whole workspace and applies every proposal of the items at `indices`;
    // returns the transaction id.
    std::string apply_all(const std::vector<std::size_t>& indices = {0, 1, 2}) {
        // Preparation, analysis and apply run in sequence on the caller's thread, and the apply
        // takes the very batch the analysis returned.
        const ProposalBatch batch = controller.run_workspace_batch_analysis(controller.prepare_workspace_batch());
        ApplyRequest request;
        for (std::size_t index : indices) request.selected_item_ids.push_back(items()[index]["id"]);
        // Zero, so that no proposal is held back for low confidence.
        request.confidence_threshold_percent = 0;
        return controller.apply_workspace_batch(batch, request).transaction_id;
    }

    WorkspaceService& workspace() { return t.app._ensure_workspace_service(); }
    // A reference to the service's own items: changes made through it reach the disk only with a
    // manifest save.
    Json& items() { return workspace().items(); }
    std::string item_id(std::size_t index) { return items()[index]["id"]; }
    std::filesystem::path manifest_path() { return folder / "set.quorworkspace"; }
    std::filesystem::path state_path(std::size_t index) {
        return t.app._workspace_item_state_path(items()[index]);
    }
    // Every file under the workspace folder with its bytes.
    std::map<std::string, std::string> files() {
        // Keyed by path, so comparing two results reveals added, removed and altered files alike.
        // Directories are left out, so an empty folder makes no difference.
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) found[entry.path().string()] = read_bytes(entry.path());
        }
        return found;
    }
    // Paths of the files whose names hold `infix` (".pre-auto-", ".pre-rollback-").
    std::vector<std::filesystem::path> files_with(const std::string& infix) {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            // Looks at the last path component only, so a match in a parent folder's name doesn't
            // count.
            if (entry.path().filename().string().find(infix) != std::string::npos) found.push_back(entry.path());
        }
        // Directory iteration has no specified order; sorting gives tests a stable one.
        std::sort(found.begin(), found.end());
        return found;
    }

    std::filesystem::path folder;
    // Members initialise in declaration order: `app` refers into `t`, and `controller` is fetched
    // through `app`, so these three must keep their order.
    TestApp t;
    OstrealApp& app = t.app;
    ObjectProposalController& controller = app._ensure_controllers().object_proposals;

private:
    std::filesystem::path image(const std::string& name, const std::vector<cv::Point>& discs) {
        return write_disc_picture(folder / "sources" / name, discs);
    }
};

}  // namespace quorrin::testing
