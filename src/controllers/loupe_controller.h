// The magnifying "Loupe" window that follows the pointer.
#pragma once

namespace quorrin {

class OstrealApp;

class LoupeController {
public:
    explicit LoupeController(OstrealApp& application) : app_(application) {}
    LoupeController(const LoupeController&) = delete;
    LoupeController& operator=(const LoupeController&) = delete;

    // False without an image; the loupe window itself is not part of the program yet.
    bool toggle();
    // False, drawing nothing, while there is no loupe canvas (there is none yet).
    bool update(double mouse_x, double mouse_y) { return false; }

private:
    OstrealApp& app_;
};

}  // namespace quorrin
