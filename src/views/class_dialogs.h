// The label-class dialogs of the Classes tab: "New Class" and "Edit Class" (name, colour and
// numbering pattern) and "Rename Class". Each is modal; a refused input shows its message and
// keeps the dialog with what was typed. Each accepted change is one undo entry.
#pragma once

#include <memory>

#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>
#include "ports/prompts.h"

class QLineEdit;
class QPushButton;

namespace quorrin {

class OstrealApp;

class ClassDialog : public QDialog {
public:
    // A new class (no index) or the class at `index`.
    ClassDialog(OstrealApp& app, std::optional<long long> index, QWidget* parent);

    // "Create" or "Save Changes".
    void submit();
    void choose_color();
    const std::string& color() const { return color_; }

private:
    void create_class(const std::string& name, const std::string& pattern);
    void save_class(const std::string& name, const std::string& pattern);
    void paint_swatch();

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::optional<long long> index_;
    std::string color_;
    QPointer<QLineEdit> name_;
    QPointer<QLineEdit> pattern_;
    QPointer<QPushButton> swatch_;
};

class RenameClassDialog : public QDialog {
public:
    RenameClassDialog(OstrealApp& app, long long index, QWidget* parent);

    void submit();

private:
    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    long long index_;
    std::string old_name_;
    QPointer<QLineEdit> name_;
};

// The top-left corner of a class dialog: `dx` left of and `dy` above the main window's
// centre on the screen.
QPoint class_dialog_position(QWidget* root, int dx, int dy);

}  // namespace quorrin
