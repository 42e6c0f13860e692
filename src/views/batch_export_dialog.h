// The per-image "Batch Export" window: destination, formats and filters, and an Export that
// runs on the task runner over a detached copy of the document. Application-modal; deletes
// itself when closed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

#include "ports/export_port.h"
#include "ports/prompts.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quorrin {

class OstrealApp;

class BatchExportDialog : public QDialog {
public:
    BatchExportDialog(OstrealApp& app, QWidget* parent);

    // The Export button: checks the entries, then starts the run.
    void start_export();

    QLineEdit* folder_entry = nullptr;
    QLineEdit* prefix_entry = nullptr;
    std::map<std::string, QCheckBox*> format_checks;  // by format key
    QCheckBox* visible_check = nullptr;
    QListWidget* groups_list = nullptr;
    QListWidget* classes_list = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    void set_running(bool running);
    void browse();

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
};

class BatchExportDialogPort final : public ExportPort {
public:
    explicit BatchExportDialogPort(OstrealApp& application) : ExportPort(application) {}
    QWidget* batch_export_dialog() override;

private:
    QPointer<BatchExportDialog> dialog_;
};

}  // namespace quorrin
