// The "Discover Multiple Objects" window: discovery settings, a numbered preview of the
// proposals on the image, the proposal table with class assignment, and acceptance of the
// chosen proposals as shapes. One window at a time; it deletes itself when closed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "ports/view_ports.h"
#include "views/app_view.h"
#include "views/proposal_preview.h"
#include "ports/prompts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorrin {

class FreeTextSpinBox;
class ObjectProposalController;
struct AnalyzedObjectProposal;

class ObjectDiscoveryWindow;

// The status when an analysis finds nothing: the longest the window shows.
inline constexpr const char* DISCOVERY_NONE_FOUND = "No suitable objects found. Adjust minimum area or sensitivity.";

class ObjectProposalView : public AppView, public ObjectProposalPort {
public:
    using AppView::AppView;
    ~ObjectProposalView() override;

    // Raises and focuses the open window, or builds it and analyses once the layout settled.
    QWidget* show(ObjectProposalController& controller) override;
    // The open window, or null.
    ObjectDiscoveryWindow* window() const { return window_; }

private:
    QPointer<ObjectDiscoveryWindow> window_;
};

class ObjectDiscoveryWindow : public QWidget {
public:
    using Analyses = std::shared_ptr<const std::vector<AnalyzedObjectProposal>>;

    ObjectDiscoveryWindow(OstrealApp& app, ObjectProposalController& controller, QWidget* parent);

    // "Analyze Again" (and once at opening): a new list, or an error box and an empty list.
    void analyze();
    // "Accept Selected Objects": the chosen proposals become shapes and the window closes.
    void accept_selected();
    // "Reject All" and Close: the window goes and nothing is added.
    void reject_all();
    // "Assign to Selected" with the class choice's current text.
    void assign_to_selected();
    void select_all();
    void clear_selection();

    const Analyses& proposals() const { return proposals_; }
    const std::map<long long, long long>& class_overrides() const { return overrides_; }
    // Selected table positions, ascending.
    std::vector<long long> selected_positions() const;
    // The composed preview (canvas size), as last drawn.
    const QImage& preview() const;
    // Redraws the preview; also after selection changes and the conversion toggle.
    void draw_preview();

    FreeTextSpinBox* minimum_area_field() const { return minimum_area_; }
    FreeTextSpinBox* sensitivity_field() const { return sensitivity_; }
    FreeTextSpinBox* maximum_field() const { return maximum_; }
    QCheckBox* exclude_check() const { return exclude_; }
    QCheckBox* convert_check() const { return convert_; }
    QTreeWidget* table() const { return table_; }
    QComboBox* class_choice() const { return class_choice_; }
    QLabel* status_label() const { return status_; }
    QPushButton* accept_button() const { return accept_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild_table();
    void refresh_rows(const std::vector<long long>& positions);
    void fill_row(long long position);
    void selection_changed();
    void update_status();
    std::string class_label(long long position) const;
    // The working image scaled for the canvas, made once per image generation and size.
    const QImage& scaled_image(QSize target);

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    ObjectProposalController& controller_;
    Analyses proposals_;
    std::map<long long, long long> overrides_;
    struct ScaledImage {
        std::uint64_t generation = 0;
        QSize size;
        QImage image;
    } scaled_;

    FreeTextSpinBox* minimum_area_ = nullptr;
    FreeTextSpinBox* sensitivity_ = nullptr;
    FreeTextSpinBox* maximum_ = nullptr;
    QCheckBox* exclude_ = nullptr;
    QCheckBox* convert_ = nullptr;
    ProposalPreviewCanvas* canvas_ = nullptr;
    QTreeWidget* table_ = nullptr;
    QComboBox* class_choice_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* accept_ = nullptr;
};

}  // namespace quorrin
