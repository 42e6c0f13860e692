// The small borderless popups that offer quick actions next to a shape.
#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

namespace quorrin {

class ShapePopup final : public QWidget {
    Q_OBJECT

public:
    struct Action {
        QString label;
        std::function<void()> run;  // runs guarded: no exception leaves the click
    };
    enum class ButtonWidth { ten_characters, stretched };

    // A tool window of `parent`, kept above the others, with one row of buttons.
    ShapePopup(QWidget* parent, const std::vector<Action>& actions, ButtonWidth width);
};

}  // namespace quorrin
