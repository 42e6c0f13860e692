// Image-driven boundary refinement: analyses the selected guide shape with the smart boundary
// engine, off the user-interface thread when asked, and is the only place that turns an
// analysis into a document change, after checking it is not stale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/assist/smart_boundary.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/json_types.h"
#include "ports/view_ports.h"
#include "runtime/background_tasks.h"

namespace quorrin {

class OstrealApp;

struct SmartBoundaryAnalysis {
    ShapeIndex index = 0;
    SmartBoundaryResult boundary;
    Json proposed_shape = Json::object();     // the replacement polygon
    std::optional<PrimitiveFit> primitive_fit;  // absent when fitting refused the polygon
    Json source_signature = Json::object();    // serialize_shape of the guide when analysed
    std::string image_digest;                 // sha256_hex of cv_image's bytes when analysed
};

struct SmartBoundarySettings {
    double iterations = 5;
    double simplification_percent = 0.2;
    double geometry_threshold_percent = 2.5;
    Json foreground_points = nullptr;  // [x, y] image points; null: none
    Json background_points = nullptr;
};

// Everything an analysis reads, detached from the document on the user-interface thread.
struct SmartBoundaryRequest {
    ShapeIndex index = 0;
    cv::Mat image;  // shares the working image's pixels: images are replaced, never edited in place
    std::uint64_t image_generation = 0;
    std::optional<std::string> image_digest;  // known for this generation: not hashed again
    Json guide = Json::object();
    Json source_signature = Json::object();
    SmartBoundarySettings settings;
};

// A deep copy of the guide as a "polygon" with the result's ring and holes (no `holes` key
// without holes), without the analytic keys; name, colour, group, lock and classes stay.
Json smart_boundary_replacement(const Json& guide, const SmartBoundaryResult& result);

// The engine, the replacement polygon, its primitive fit and the digest: safe on any thread.
SmartBoundaryAnalysis run_smart_boundary_analysis(const SmartBoundaryRequest& request,
                                                  const std::function<void()>& checkpoint = {});

class SmartBoundaryController {
public:
    SmartBoundaryController(OstrealApp& application, std::unique_ptr<SmartBoundaryPort> view);
    ~SmartBoundaryController();
    SmartBoundaryController(const SmartBoundaryController&) = delete;
    SmartBoundaryController& operator=(const SmartBoundaryController&) = delete;

    OstrealApp& app() const { return app_; }
    SmartBoundaryPort& view() const { return *view_; }
    // Opens (or raises) the dialog; returns its window.
    QWidget* show();

    // The checks on the selection, the image and the locks, then the detached request.
    // Throws ValueError with the user's sentence.
    SmartBoundaryRequest prepare_analysis(const SmartBoundarySettings& settings = {});
    // prepare_analysis and the analysis, here and now.
    SmartBoundaryAnalysis analyze_selected(const SmartBoundarySettings& settings = {});
    // prepare_analysis here, the analysis on a worker; exactly one callback runs later on the
    // user-interface thread, none once `cancel_analysis` or the controller's end came first.
    // A refusal of prepare_analysis is thrown here.
    void analyze_in_background(const SmartBoundarySettings& settings,
                               std::function<void(SmartBoundaryAnalysis)> on_success,
                               std::function<void(const std::string& error)> on_error);
    void cancel_analysis();
    bool analysis_running() const { return running_ != nullptr; }

    // Replaces the analysed shape by the analysis's polygon (or with `use_primitive` its
    // accepted fit) as one command and one undo entry; returns the applied shape. Throws
    // ValueError when the document is read-only or the analysis is stale or locked.
    ShapeRecord apply_analysis(const SmartBoundaryAnalysis& analysis, bool use_primitive = false);

    // The working image's digest, computed once per image generation.
    std::string current_image_digest();
    // How often the working image was hashed (a second analysis of one image hashes nothing).
    long long image_hash_count() const { return hash_count_; }

private:
    void remember_digest(std::uint64_t generation, const std::string& digest);

    OstrealApp& app_;
    std::unique_ptr<SmartBoundaryPort> view_;
    std::optional<std::pair<std::uint64_t, std::string>> digest_;
    long long hash_count_ = 0;
    // The pending background analysis; its result is dropped unless it is still this one.
    std::shared_ptr<int> running_;
    std::optional<BackgroundTaskHandle> running_handle_;
};

}  // namespace quorrin
