#include "app/transform_tools_mixin.h"

#include "app/ostreal_app.h"

namespace quorrin {

void TransformToolsMixin::_ensure_transform_runtime() {
    OstrealApp& app = self();
    if (app._transform_runtime_ready) return;
    app._node_selection.clear();
    app._transform_runtime_ready = true;
}

}  // namespace quorrin
