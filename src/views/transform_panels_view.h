// The Transform and Node Editor panels: small tool windows beside the main window, one of
// each, built on their tool's first activation and raised on later ones; they stay open when
// the tool changes, and their buttons then act under the rules of what they call.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "platform/free_text_spin_box.h"
#include "ports/ports.h"
#include "views/app_view.h"
#include "ports/prompts.h"

namespace quorrin {


// Numeric move, scale and rotation with Apply, flips and quarter turns.
class TransformPanel : public QWidget {
public:
    // The field labels, in order: Move X, Move Y, Width scale, Height scale, Rotation.
    static const std::array<const char*, 5> FIELD_LABELS;

    TransformPanel(OstrealApp& app, QWidget* parent);

    // Reads the five fields and applies them to the selection, or says what is wrong; the
    // fields keep their text either way.
    void apply();

    FreeTextSpinBox* field(std::size_t index) const { return fields_[index]; }
    QPushButton* button(const QString& text) const;

private:
    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::array<QPointer<FreeTextSpinBox>, 5> fields_;
};

// The node selection's summary with select-all, delete and nudge buttons.
class NodeEditorPanel : public QWidget {
public:
    NodeEditorPanel(OstrealApp& app, QWidget* parent);

    QLabel* summary() const { return summary_; }
    QPushButton* button(const QString& text) const;

private:
    QPointer<QLabel> summary_;
};

class TransformPanelsView : public AppView {
public:
    using AppView::AppView;

    // The one Transform panel: raised when open, else built.
    QWidget* show_transform();
    // The one Node Editor panel: raised when open, else built and its summary filled.
    QWidget* show_node_editor();
    // The summary anew; nothing before the first Node Editor panel was built.
    void update_node_panel();
};

// The transform port over the application's transform facet and the panels' view it owns.
class TransformPanelsPort final : public TransformPort {
public:
    TransformPanelsPort(OstrealApp& application, std::unique_ptr<TransformPanelsView> view)
        : TransformPort(application), view_(std::move(view)) {}
    TransformPanelsView& view() const { return *view_; }

    std::string current_tool() const override;
    bool can_edit_document() const override;
    std::string set_tool(const std::string& tool) override;
    QWidget* show_transform() override { return view_->show_transform(); }
    QWidget* show_nodes() override { return view_->show_node_editor(); }
    void refresh_nodes() override { view_->update_node_panel(); }
    bool transform_down(const PointerEvent& event) override;
    bool transform_drag(const PointerEvent& event) override;
    bool transform_up(const PointerEvent* event = nullptr) override;
    bool node_down(const PointerEvent& event) override;
    bool node_drag(const PointerEvent& event) override;
    bool node_up(const PointerEvent* event = nullptr) override;
    bool delete_nodes(const PointerEvent* event = nullptr) override;
    bool select_all_nodes() override;
    bool nudge_nodes(double dx, double dy) override;
    bool insert_node(const PointerEvent& event) override;

private:
    std::unique_ptr<TransformPanelsView> view_;
};

}  // namespace quorrin
