// Base of the feature views: a view keeps the application object and builds its window only
// when its controller first shows it.
#pragma once

namespace quorrin {

class OstrealApp;

class AppView {
public:
    explicit AppView(OstrealApp& application) : app_(application) {}
    virtual ~AppView() = default;
    AppView(const AppView&) = delete;
    AppView& operator=(const AppView&) = delete;

    OstrealApp& app() const { return app_; }

private:
    OstrealApp& app_;
};

}  // namespace quorrin
