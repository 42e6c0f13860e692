// "Batch Export Workspace": output folder, formats and the status and split filters over the
// workspace export, which runs in place while the dialog holds the input grab.
#pragma once

#include <memory>

#include <map>
#include <string>

#include <QDialog>
#include "ports/prompts.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace quorrin {

class OstrealApp;

class WorkspaceExportDialog : public QDialog {
public:
    WorkspaceExportDialog(OstrealApp& app, QWidget* parent);

    // "Export Workspace": the request from the widgets, the export, its report box.
    void export_workspace();

    QLineEdit* folder_entry = nullptr;
    std::map<std::string, QCheckBox*> format_checks;  // by format key
    QComboBox* status_choice = nullptr;
    QComboBox* split_choice = nullptr;
    QCheckBox* visible_check = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
};

}  // namespace quorrin
