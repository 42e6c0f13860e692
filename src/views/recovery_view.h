// The "Recover Unsaved Work" window over the root window; no window until it is shown. It is
// not modal: the user may keep working and come back to it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include "ports/view_ports.h"
#include "runtime/recovery_service.h"

namespace quorrin {

class RecoveryView : public RecoveryPort {
public:
    explicit RecoveryView(QWidget* root);
    ~RecoveryView() override;
    RecoveryView(const RecoveryView&) = delete;
    RecoveryView& operator=(const RecoveryView&) = delete;

    QWidget* root() const { return root_; }
    // Keeps the callbacks and shows the records (newest first); an open window is refilled,
    // restored and raised instead of opening a second one. Returns the window.
    QWidget* show(const std::vector<RecoveryRecord>& records, Callback on_recover,
                  Callback on_open_copy, Callback on_discard) override;
    // Remembers the records and, while the window is open, replaces its rows and selects the
    // first one.
    void set_records(const std::vector<RecoveryRecord>& records) override;
    // "Recovery Complete" over the main window.
    void notify_recovered(const std::optional<std::string>& copy_path = std::nullopt) override;
    // "Recovery Failed" over the window, or over the main window when it is closed.
    void show_error(const std::string& detail) override;
    void close() override;

    QWidget* window() const override { return window_; }
    QTreeWidget* tree() const { return tree_; }
    const std::map<std::string, RecoveryRecord>& records() const { return records_; }

private:
    void build();
    void fill_rows();
    std::optional<std::string> selected_id() const;
    // Runs `callback` with the selected row's identifier, or says that none is selected.
    void on_button(const Callback& callback, bool confirm_discard);

    QPointer<QWidget> root_;
    QPointer<QWidget> window_;
    QPointer<QTreeWidget> tree_;
    std::vector<RecoveryRecord> order_;  // the rows as given
    std::map<std::string, RecoveryRecord> records_;
    Callback on_recover_;
    Callback on_open_copy_;
    Callback on_discard_;
};

}  // namespace quorrin
