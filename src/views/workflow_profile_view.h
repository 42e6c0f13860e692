// The "Production Workflow Profiles" window: the workspace's stored profiles beside a form of
// auto-annotation parameters, with save, activate, delete, export and import. One window at a
// time, not modal; it is destroyed when closed.
#pragma once

#include <memory>

#include <functional>

#include <QPointer>
#include <QWidget>

#include "annotation_core/json/json_types.h"
#include "ports/view_ports.h"
#include "views/app_view.h"
#include "ports/prompts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace quorrin {

class FreeTextSpinBox;
class ObjectProposalController;
class WorkflowProfileWindow;

class WorkflowProfileView : public AppView, public WorkflowProfilePort {
public:
    using AppView::AppView;
    ~WorkflowProfileView() override;

    // Raises the open window unchanged, or builds it; without an open workspace an error box
    // and nothing (null).
    QWidget* show(ObjectProposalController& controller) override;
    WorkflowProfileWindow* window() const { return window_; }

private:
    QPointer<WorkflowProfileWindow> window_;
};

class WorkflowProfileWindow : public QWidget {
public:
    WorkflowProfileWindow(OstrealApp& app, ObjectProposalController& controller, QWidget* parent);

    // Rereads the store: the list without a selection and the status line; the form stays.
    // False (and an error box) when the store cannot be read.
    bool refresh();
    void save_profile();
    void activate_selected();
    void delete_selected();
    void export_selected();
    void import_profile();

    QTreeWidget* table() const { return table_; }
    QLineEdit* name_field() const { return name_; }
    FreeTextSpinBox* minimum_area_field() const { return minimum_area_; }
    FreeTextSpinBox* sensitivity_field() const { return sensitivity_; }
    FreeTextSpinBox* maximum_field() const { return maximum_; }
    FreeTextSpinBox* confidence_field() const { return confidence_; }
    QCheckBox* convert_check() const { return convert_; }
    QLabel* status_label() const { return status_; }
    const Json& profiles() const { return profiles_; }

private:
    // The selected row's profile, or null.
    const Json* selected_profile() const;
    void fill_form(const Json& profile);
    // Runs a store operation; its refusal or failure is shown in an error box and gives false.
    bool attempt(const std::function<void()>& action);
    void show_failure(const std::exception& error);

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    ObjectProposalController& controller_;
    Json profiles_ = Json::array();  // as last read; rows are positions in it

    QTreeWidget* table_ = nullptr;
    QLineEdit* name_ = nullptr;
    FreeTextSpinBox* minimum_area_ = nullptr;
    FreeTextSpinBox* sensitivity_ = nullptr;
    FreeTextSpinBox* maximum_ = nullptr;
    FreeTextSpinBox* confidence_ = nullptr;
    QCheckBox* convert_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace quorrin
