// The "Annotation Quality Control" window: the findings of the last refresh in a table, with
// Go to Issue, safe repairs, the rule profile, the CSV report and approval of the open
// workspace item; and the "Annotation Quality Rule Profile" dialog. Everything they do is an
// operation of the application's quality facet.
#pragma once

#include <memory>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "annotation_core/json/json_types.h"
#include "ports/prompts.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorrin {

class FreeTextSpinBox;
class OstrealApp;

// "<n> shapes checked — <e> errors, <w> warnings, <i> informational items".
std::string quality_summary_text(std::size_t shape_count, const Json& findings);

class AnnotationQAWindow : public QWidget {
public:
    AnnotationQAWindow(OstrealApp& app, QWidget* parent);

    // Scans again and replaces every row, the summary and the approve button's state.
    void refresh();
    // The rows shown for these findings, the summary untouched (a refresh minus the scan).
    void show_findings(Json findings);
    void go_to_issue();
    void apply_safe_fixes();
    void edit_rule_profile();
    void export_report();
    void approve_current_item();

    const Json& findings() const { return findings_; }
    QTreeWidget* table() const { return table_; }
    QLabel* summary() const { return summary_; }
    QPushButton* approve_button() const { return approve_; }

private:
    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    Json findings_ = Json::array();
    QLabel* summary_ = nullptr;
    QTreeWidget* table_ = nullptr;
    QPushButton* approve_ = nullptr;
};

class AnnotationQARulesDialog : public QDialog {
public:
    AnnotationQARulesDialog(OstrealApp& app, std::function<void()> refresh, QWidget* parent);

    // "Save Profile": the fields as typed to the facet; an error keeps the dialog open.
    void save();

    FreeTextSpinBox* minimum_area() const { return minimum_area_; }
    FreeTextSpinBox* maximum_area() const { return maximum_area_; }
    FreeTextSpinBox* maximum_objects() const { return maximum_objects_; }
    QCheckBox* require_class() const { return require_class_; }
    // Minimum and maximum spin boxes of each listed class, in class order.
    const std::vector<std::pair<FreeTextSpinBox*, FreeTextSpinBox*>>& class_limits() const {
        return class_limits_;
    }

private:
    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::function<void()> refresh_;
    FreeTextSpinBox* minimum_area_ = nullptr;
    FreeTextSpinBox* maximum_area_ = nullptr;
    FreeTextSpinBox* maximum_objects_ = nullptr;
    QCheckBox* require_class_ = nullptr;
    std::vector<std::pair<FreeTextSpinBox*, FreeTextSpinBox*>> class_limits_;
};

}  // namespace quorrin
