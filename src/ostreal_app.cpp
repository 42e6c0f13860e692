/*
 * Constructs the application object by passing the root window and ports to BaseApp.
 */
#include "ostreal_app.h"

namespace quorrin {

OstrealApp::OstrealApp(QMainWindow* root, ApplicationPorts ports) : BaseApp(root, ports) {}

}  // namespace quorrin
