// The DXF drawing of a document: every shape's outline and holes as lightweight polylines in
// calibrated units with the y axis up, one layer per group.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/dxf_writer.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

// Group name -> layer name over the shapes in document order: characters DXF forbids in
// layer names become "_", names are cut to 255 characters and made unique (case folded)
// against "0", "Defpoints" and each other with "_2", "_3"...; the group "0" keeps layer "0".
std::map<std::string, std::string> dxf_layer_names(const std::vector<Json>& shapes);

// The drawing of every shape (visible or not) of the state. ValueError for a calibration
// ratio or image height that is not finite and positive.
DxfDrawing build_dxf_document(const AnnotationState& state, double image_height);

}  // namespace quorrin
