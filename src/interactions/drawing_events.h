// The pointer-event handlers of the drawing tools over the application object.
#pragma once

namespace quorrin {

class OstrealApp;

class DrawingEvents {
public:
    explicit DrawingEvents(OstrealApp& application) : app_(application) {}
    DrawingEvents(const DrawingEvents&) = delete;
    DrawingEvents& operator=(const DrawingEvents&) = delete;

    OstrealApp& app() const { return app_; }

private:
    OstrealApp& app_;
};

}  // namespace quorrin
