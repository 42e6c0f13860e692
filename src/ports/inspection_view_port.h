// The Inspection Twin window as its controller sees it; the window of src/views implements it.
#pragma once

class QWidget;

namespace quorrin {

class InspectionController;

class InspectionViewPort {
public:
    virtual ~InspectionViewPort() = default;
    // Opens the window over `controller`, or de-iconifies, raises and focuses the open one.
    virtual QWidget* show(InspectionController& controller) = 0;
    // Opens the one recipe manager over the window (opening the window first when it is
    // closed), or raises the open manager; returns it.
    virtual QWidget* _show_recipe_manager(InspectionController& controller) = 0;
};

}  // namespace quorrin
