#include "ui_components/shell_view.h"

#include "controllers/application_controllers.h"
#include "ostreal_app.h"

namespace quorrin {

void ShellViewMixin::cancel_scheduled_ui_callbacks() {
    OstrealApp& app = self();
    for (auto* timer : {&app._canvas_redraw_after_id, &app._metrology_layout_after_id}) {
        if (*timer) app.scheduler().cancel(**timer);  // false once it ran: nothing to do
        timer->reset();
    }
}

void ShellViewMixin::bind_domain_events() { self()._ensure_controllers().canvas.bind_domain_events(); }

}  // namespace quorrin
