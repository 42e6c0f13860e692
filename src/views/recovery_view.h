// The "Recover Unsaved Work" window over the root window; no window until it is shown.
#pragma once

#include <QPointer>
#include <QWidget>

namespace quorrin {

class RecoveryView {
public:
    explicit RecoveryView(QWidget* root) : root_(root) {}
    virtual ~RecoveryView() = default;
    RecoveryView(const RecoveryView&) = delete;
    RecoveryView& operator=(const RecoveryView&) = delete;

    QWidget* root() const { return root_; }

private:
    QPointer<QWidget> root_;
};

}  // namespace quorrin
