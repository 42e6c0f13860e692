// annotation_core/help: the help center's lessons as plain data and the steps of reading them.
// It includes base and json only, and nothing else in the core includes it.
//
// The built-in lessons of the help center as plain data, and the toolkit-free steps of reading
// them: the search text and query, the page as tagged text runs, the highlight ranges and the
// size a screenshot is fitted to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrin {

enum class HelpBlockKind {
    h1, h2, lead, p, path, steps, bullets, checklist, note, tip, warning, table, shortcuts, image
};

// The kind's name as the lesson tables write it ("h1", "checklist", ...).
std::string_view help_block_kind_name(HelpBlockKind kind);

// A table row, a shortcut (key, description) or a screenshot (file name, caption).
struct HelpPair {
    std::string first;
    std::string second;
};

// One block of a page: `text` for the text kinds, `items` for steps, bullets and checklists,
// `pairs` for tables and shortcuts, and one pair for an image.
struct HelpBlock {
    HelpBlockKind kind;
    std::string text;
    std::vector<std::string> items;
    std::vector<HelpPair> pairs;
};

struct HelpTopic {
    std::string key;
    std::string title;  // "NN — name", the list label
    std::vector<HelpBlock> blocks;
};

// The 27 lessons in course order.
extern const std::vector<HelpTopic> HELP_TOPICS;

// The text the entry starts with; typed back in any letter case it is no query.
inline constexpr std::string_view HELP_SEARCH_HINT = "Search help";

// Key, title and every text of the blocks (list items and both fields of pairs) joined by
// single blanks, in lower case.
std::string help_search_text(const HelpTopic& topic);
// The entry's text trimmed and in lower case; empty for the hint text in any letter case.
std::string help_query(std::string_view entry_text);
// Positions in `topics` of the lessons whose search text holds `query` (as help_query gives
// it) as a plain substring; all of them for an empty query.
std::vector<std::size_t> filter_help_topics(const std::vector<HelpTopic>& topics,
                                            std::string_view query);

// "Lesson i of n  •  title" for the 0-based position `index`.
std::string help_position_line(std::size_t index, std::size_t count, std::string_view title);

// One piece of a rendered page: text under one tag ("" for the pane's default), or, when
// `screenshot` is set, the place of a screenshot (its file name and caption) that the window
// fills in.
struct HelpRun {
    std::string text;
    std::string tag;
    bool screenshot = false;
    HelpPair image{};
};

// The page of a lesson's blocks, top to bottom.
std::vector<HelpRun> render_help_blocks(const std::vector<HelpBlock>& blocks);
// The page shown when no lesson matches `query`.
std::vector<HelpRun> render_no_results(std::string_view query);

// Non-overlapping [start, end) ranges of `query` in `text`, found left to right ignoring
// letter case; positions are UTF-16 code units, as the pane counts them.
std::vector<std::pair<std::size_t, std::size_t>> help_highlight_ranges(std::u16string_view text,
                                                                      std::u16string_view query);

struct HelpSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const HelpSize&, const HelpSize&) = default;
};

// The largest size a screenshot may take in a pane of this size: 32 and 36 pixels less, at
// most 780 × 430 and never below 120 × 120; a side of 1 or less (not laid out yet) counts as
// 812 or 466.
HelpSize help_fit_limits(int pane_width, int pane_height);
// `source` shrunk to fit `limits` keeping its aspect ratio; never enlarged.
HelpSize help_fit_size(HelpSize source, HelpSize limits);

}  // namespace quorrin
