// The SVG picture of a document: the image embedded as PNG and every visible shape drawn
// over it as a path, one group element per layer. Written by the program's own small XML
// writer so the bytes are exactly the documented ones.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "annotation_core/document/annotation_state.h"

namespace quorrin {

// Text made safe for an XML 1.0 attribute value: characters XML forbids (and ill-formed
// UTF-8) dropped, markup characters escaped, tab, LF and CR as character references.
std::string xml_attribute_text(std::string_view text);

// The SVG document (UTF-8 bytes) over `png_bytes`, the encoded image of width x height.
// `checkpoint` is called before the image and before each shape; what it throws ends the build.
std::string build_svg_bytes(const AnnotationState& state, std::string_view png_bytes, int width,
                            int height, const std::function<void()>& checkpoint = {});

}  // namespace quorrin
