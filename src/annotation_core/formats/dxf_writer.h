// A DXF drawing of release R2010 (AC1024) holding layers and lightweight polylines in model
// space, written as DXF text from the published DXF reference: header, classes, the nine
// symbol tables, the model and paper space blocks, the entities and the objects with the
// root dictionary and the two layouts. UTF-8 text; numbers in shortest round-trip form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrin {

class DxfDrawing {
public:
    // A new drawing has the layers "0" and "Defpoints".
    DxfDrawing();

    // Whether a layer of that name exists; layer names compare without regard to letter case.
    bool has_layer(std::string_view name) const;
    // Adds a layer (white, continuous); nothing when it exists.
    void add_layer(const std::string& name);
    const std::vector<std::string>& layers() const { return layers_; }

    // A lightweight polyline of (x, y) vertices on `layer` in model space, closed or open.
    void add_lwpolyline(const std::vector<std::pair<double, double>>& points, bool closed,
                        const std::string& layer);
    std::size_t polyline_count() const { return polylines_.size(); }

    // The whole drawing as DXF text.
    std::string text() const;
    // Writes text() to `path` atomically; OsError on failure.
    void save(const std::filesystem::path& path) const;

private:
    struct Polyline {
        std::vector<std::pair<double, double>> points;
        bool closed = false;
        std::string layer;
    };
    std::vector<std::string> layers_;
    std::vector<Polyline> polylines_;
};

}  // namespace quorrin
