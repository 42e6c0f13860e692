// Stored analysed object proposals, as the workspace analysis cache and review sessions keep
// them: a mapping or a list of them, each read back on its own. A record read back writes the
// same stored form again, and the geometry an apply would add is always a known shape type
// with an outline.
#include <string>

#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

namespace {

void check(const Json& stored) {
    const AnalyzedObjectProposal analysis = AnalyzedObjectProposal::from_mapping(stored);
    const Json written = analysis.to_mapping();
    // Text comparison, so that NaN values compare as written.
    QUORRIN_FUZZ_CHECK(dump_json(AnalyzedObjectProposal::from_mapping(written).to_mapping()) ==
                       dump_json(written));
    for (bool convert : {true, false}) {
        const Json shape = proposal_geometry(analysis, convert);
        const std::string type = shape_type(shape);
        if (type == "polygon") {
            QUORRIN_FUZZ_CHECK(shape["points"].size() == analysis.points().size());
        } else {
            QUORRIN_FUZZ_CHECK(convert && type_in(SUPPORTED_PRIMITIVES, type));
            QUORRIN_FUZZ_CHECK(shape_points(shape).size() >= 3);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json stored = parse_json(fuzz::as_text(data, size));
        if (!stored.is_array()) {
            check(stored);
            return;
        }
        for (const Json& item : stored) fuzz::refusing_quietly([&] { check(item); });
    });
    return 0;
}
