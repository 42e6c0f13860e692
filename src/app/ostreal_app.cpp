/*
 * Hands root and ports to BaseApp, then runs setup_ui() before bind_domain_events().
 */
#include "app/ostreal_app.h"

namespace quorrin {

OstrealApp::OstrealApp(QMainWindow* root, ApplicationPorts ports) : BaseApp(root, ports) {
    setup_ui();
    bind_domain_events();
}

}  // namespace quorrin
