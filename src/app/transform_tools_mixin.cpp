#include "app/transform_tools_mixin.h"

namespace quorrin {

void TransformToolsMixin::_ensure_transform_runtime() {
    if (_transform_runtime_ready) return;
    _node_selection.clear();
    _transform_runtime_ready = true;
}

}  // namespace quorrin
