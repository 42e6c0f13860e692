#include "controllers/loupe_controller.h"

#include "controllers/not_available.h"
#include "app/ostreal_app.h"

namespace quorrin {

bool LoupeController::toggle() {
    if (app_.cv_image.empty()) return false;
    throw NotAvailableError("The loupe");
}

}  // namespace quorrin
