// The Multi-Image Workspace Manager: the open workspace's images with thumbnail, status,
// split, object count and tags, filtered by text, status and split; the metadata editor of the
// selected images with the approval gate; and the buttons that add, open, move, relink and
// remove images. Not modal; it works on the application object's workspace.
#pragma once

#include <memory>

#include <map>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include "ports/prompts.h"

namespace quorrin {

class OstrealApp;

class WorkspaceManagerWindow : public QWidget {
public:
    static constexpr int THUMBNAIL_WIDTH = 64;
    static constexpr int THUMBNAIL_HEIGHT = 46;
    static constexpr int ROW_HEIGHT = 54;

    WorkspaceManagerWindow(OstrealApp& app, QWidget* parent);

    // Rebuilds the rows and the summary from the manifest, keeping the selection.
    void refresh();
    // The selected items' manifest indices, ascending.
    std::vector<long long> selected_indices() const;
    // The item id of each listed row, in order.
    std::vector<std::string> listed_ids() const;
    QPushButton* button(const std::string& label) const;

    // The list, the filters, the heading and the summary.
    QPointer<QTreeWidget> _workspace_tree;
    QPointer<QLineEdit> _workspace_search_var;
    QPointer<QComboBox> _workspace_status_filter;
    QPointer<QComboBox> _workspace_split_filter;
    QPointer<QLabel> _workspace_manager_name_var;
    QPointer<QLabel> _workspace_manager_summary;
    // The editor of the selected images.
    QPointer<QComboBox> status_choice;
    QPointer<QComboBox> split_choice;
    QPointer<QLineEdit> tags_entry;
    QPointer<QPlainTextEdit> notes_text;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void fill_editor();
    void save_metadata();
    void open_selected();
    void move_selected(int step);
    void relink_selected();
    void remove_selected();
    void select_ids(const std::vector<std::string>& ids);
    // Thumbnails of the listed items whose managed file changed since the cached one.
    void update_thumbnails(const std::vector<long long>& indices);

    OstrealApp& app_;
    std::unique_ptr<Prompts> prompts_;  // over this window
    std::map<std::string, QPointer<QPushButton>> buttons_;
};

}  // namespace quorrin
