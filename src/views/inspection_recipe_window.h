// The "Inspection Recipe" manager: the recipe's identity and policy form, its status line and
// the actions that capture, run, save, load and remove the recipe through the inspection
// controller, each error shown in a box over this window.
#pragma once

#include <memory>

#include <filesystem>
#include <functional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "annotation_core/json/json_types.h"
#include "ports/prompts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorrin {

class InspectionController;
class OstrealApp;

// "No active recipe. ..." for an empty recipe, else "Active: {name}  |  Revision {revision}
// |  Saved sequence {sequence}  |  {n} feature(s)  |  Unit {unit}".
std::string recipe_status_text(const Json& recipe);

class InspectionRecipeWindow : public QWidget {
public:
    InspectionRecipeWindow(QWidget* parent, OstrealApp& app, InspectionController& controller);

    // The button handlers, in the window's order.
    void capture();
    void run_current();
    void run_workspace();
    void save();
    void load();
    void remove();

    QLineEdit* name_entry() const { return name_; }
    QLineEdit* revision_entry() const { return revision_; }
    QLineEdit* part_number_entry() const { return part_number_; }
    QCheckBox* quality_pass() const { return quality_pass_; }
    QCheckBox* extra_shapes_fail() const { return extra_shapes_; }
    QPlainTextEdit* notes() const { return notes_; }
    QLabel* status_line() const { return status_; }
    QPushButton* button(const QString& text) const;

    // After a successful load, with the loaded recipe: the Inspection Twin shows its template.
    std::function<void(const Json&)> on_loaded;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill_form(const Json& recipe);
    void refresh_status();

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    InspectionController& controller_;
    QLineEdit* name_ = nullptr;
    QLineEdit* revision_ = nullptr;
    QLineEdit* part_number_ = nullptr;
    QCheckBox* quality_pass_ = nullptr;
    QCheckBox* extra_shapes_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLabel* status_ = nullptr;
};

// Opens the recipe manager over `parent`, or de-iconifies, raises and focuses the one `slot`
// holds; returns it.
InspectionRecipeWindow* show_recipe_manager(QPointer<InspectionRecipeWindow>& slot, QWidget* parent,
                                            OstrealApp& app, InspectionController& controller);

}  // namespace quorrin
