/*
 * Holds the text of the help lessons and turns it into what a help window can show. help_query
 * prepares the search entry, filter_help_topics picks the topics whose joined text contains it,
 * and render_help_blocks flattens the blocks of a topic into tagged text and image runs;
 * render_no_results gives the page for an empty result. help_highlight_ranges marks hits in
 * finished text, and the two fit functions size pictures. The functions keep no state and work on
 * what they are passed. HELP_TOPICS is the lesson table, put together by the small block builders
 * above it.
 */
#include "annotation_core/help/help_content.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "annotation_core/base/version_info.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

// Maps a kind to a fixed string spelled like its enumerator. The views point at string literals,
// so they stay valid for the whole run and need no owner. These names are not the tags that
// render_help_blocks writes: kind p is named "p" here and tagged "body" there, and bullets becomes
// "bullet".
std::string_view help_block_kind_name(HelpBlockKind kind) {
    // There is no default label, so a compiler with switch warnings on can point out an enumerator
    // added later without a name.
    switch (kind) {
        case HelpBlockKind::h1: return "h1";
        case HelpBlockKind::h2: return "h2";
        case HelpBlockKind::lead: return "lead";
        case HelpBlockKind::p: return "p";
        case HelpBlockKind::path: return "path";
        case HelpBlockKind::steps: return "steps";
        case HelpBlockKind::bullets: return "bullets";
        case HelpBlockKind::checklist: return "checklist";
        case HelpBlockKind::note: return "note";
        case HelpBlockKind::tip: return "tip";
        case HelpBlockKind::warning: return "warning";
        case HelpBlockKind::table: return "table";
        case HelpBlockKind::shortcuts: return "shortcuts";
        case HelpBlockKind::image: return "image";
    }
    // Reached when the value matches no case, for instance an integer cast to the enum. The caller
    // then gets an empty view; without this line control would run off the end of a function that
    // must return a value, which is undefined behaviour.
    return "";
}

// Joins key, title and block contents into one lower-case string for filter_help_topics to search.
// What rendering adds, such as the headings NOTE and IMPORTANT or the step numbers, is not part of
// it, so a topic is not found by them unless its own text has them. The string is built anew on
// each call.
std::string help_search_text(const HelpTopic& topic) {
    // The key goes in first, so a topic can be found by something its page does not show: the
    // query "batch-spc" matches lesson 21 by its key alone.
    std::string joined = topic.key;
    // The space before each part stops the end of one from merging with the start of the next. It
    // also lets a query with a space match across a boundary: the items "Polygon" and "Circle" end
    // up as "polygon circle", and a query for that matches although no single item holds it.
    const auto add = [&joined](const std::string& part) {
        joined += ' ';
        joined += part;
    };
    // The title includes its lesson number, so "14" finds lesson 14, along with any other topic
    // that holds those digits.
    add(topic.title);
    for (const HelpBlock& block : topic.blocks) {
        switch (block.kind) {
            case HelpBlockKind::steps:
            case HelpBlockKind::bullets:
            case HelpBlockKind::checklist:
                // A list block keeps its wording in items. Its text field is left empty by
                // list_block, so adding it here would contribute nothing but another space.
                for (const std::string& item : block.items) add(item);
                break;
            case HelpBlockKind::table:
            case HelpBlockKind::shortcuts:
            case HelpBlockKind::image:
                // Both halves of each pair are joined in. For a picture these are the file name
                // and the caption, so a search for a name such as 17-quality-control.png finds its
                // lesson.
                for (const HelpPair& pair : block.pairs) {
                    add(pair.first);
                    add(pair.second);
                }
                break;
            // The remaining kinds carry their wording in text. A kind added later falls here as
            // well, so one that keeps its words in items or pairs needs a case of its own to be
            // searchable.
            default: add(block.text);
        }
    }
    // Lower-casing once at the end covers all parts. It has to be the same function that
    // help_query applies, or letters the two treated differently would stop matching.
    return lower(joined);
}

// Turns what stands in the search entry into the form filter_help_topics expects. Blank text and
// the hint text both give an empty query, which lets every topic pass.
std::string help_query(std::string_view entry_text) {
    // Stripping comes before the hint test, so blanks around the hint do not turn it into a real
    // search.
    std::string query = lower(strip(entry_text));
    // The hint is lower-cased because the entry text already is. It is not stripped, so a hint
    // defined with blanks at its ends would fail this comparison and be searched for as words. A
    // user who types the same words gets the full list too.
    if (query == lower(HELP_SEARCH_HINT)) query.clear();
    return query;
}

// Returns positions into topics in ascending order, so the matches can be shown in lesson order
// and still be numbered by their place in the full list. The test is a plain substring search:
// "poly" finds polygon, and two words match together only if they stand side by side in the text.
// The query has to be lower-case already, as help_query makes it; "Polygon" with a capital matches
// nothing, because the text it is compared with has been lower-cased.
std::vector<std::size_t> filter_help_topics(const std::vector<HelpTopic>& topics,
                                            std::string_view query) {
    std::vector<std::size_t> passing;
    for (std::size_t index = 0; index < topics.size(); ++index) {
        // The empty test stands first so that an unfiltered list is produced without joining and
        // lower-casing the text of the topics.
        if (query.empty() || help_search_text(topics[index]).find(query) != std::string::npos) {
            // The place in the full list is kept, not the place among the matches: when just the
            // first and the fourth topic pass, the result is 0 and 3.
            passing.push_back(index);
        }
    }
    return passing;
}

// Builds the line that tells the reader where a topic stands. index counts from 0 and is shown
// from 1: index 16 with a count of 27 starts the line with "Lesson 17 of 27", followed by a bullet
// and the title. Neither number is checked, so the caller must pass an index below count.
std::string help_position_line(std::size_t index, std::size_t count, std::string_view title) {
    return "Lesson " + std::to_string(index + 1) + " of " + std::to_string(count) +
           "  \u2022  " + std::string(title);
}

// Flattens the blocks, in order, into runs that can be appended one after another: the line breaks
// are part of the text, so joining the runs gives the page. The blocks are read and left as they
// were. Tags are chosen here as plain strings, so a tag renamed here has to be renamed wherever
// its look is defined, with no help from the compiler.
std::vector<HelpRun> render_help_blocks(const std::vector<HelpBlock>& blocks) {
    std::vector<HelpRun> runs;
    // Adds a text run. The fields after the tag keep their default values; the image case below
    // needs to set them and so builds its run directly. Taking the text by value and moving it on
    // spares a copy of the strings joined by the callers.
    const auto run = [&runs](std::string text, std::string_view tag) {
        runs.push_back({std::move(text), std::string(tag)});
    };
    // The common layout of the three list kinds: one run per item, then a blank line. prefix is
    // called with the item's position in its own block, which is why step numbers start again at 1
    // in each steps block. The auto parameter lets each case pass a lambda of its own type. A
    // block without items still gives the blank line.
    const auto listed = [&](const HelpBlock& block, auto prefix, std::string_view tag) {
        for (std::size_t i = 0; i < block.items.size(); ++i) {
            // Prefix, item and line break form one run, so the marker gets the same tag as the
            // item behind it.
            run(prefix(i) + block.items[i] + "\n", tag);
        }
        // The blank line carries an empty tag, so the list's tag ends with its last item and does
        // not reach into the gap.
        run("\n", "");
    };
    // Serves note, tip and warning. Heading and text go into a single run, so one tag covers both
    // lines without a seam.
    const auto boxed = [&](std::string_view heading, const std::string& text,
                           std::string_view tag) {
        // Both lines start with two spaces: "  NOTE", then the text with the same indent. A line
        // break inside the text would start a line without that indent, so the texts are written
        // as one paragraph each.
        run("  " + std::string(heading) + "\n  " + text + "\n", tag);
    };
    // Blocks are handled one at a time, without a look at their neighbours, so any gap between two
    // blocks comes from the runs of the first one.
    for (const HelpBlock& block : blocks) {
        // A kind that has no case here adds no run and would be missing from the page without any
        // error. A new kind therefore needs a case here, and help_search_text has to read the
        // field that holds its words.
        switch (block.kind) {
            // Tag and kind share a name here, but that does not hold for all the kinds below, so
            // the tags cannot be taken from help_block_kind_name.
            case HelpBlockKind::h1: run(block.text + "\n", "h1"); break;
            case HelpBlockKind::h2: run(block.text + "\n", "h2"); break;
            case HelpBlockKind::lead: run(block.text + "\n", "lead"); break;
            // Paragraphs share the tag "body" with the second halves of table and shortcut rows,
            // so a change to that look reaches all three.
            case HelpBlockKind::p: run(block.text + "\n", "body"); break;
            case HelpBlockKind::path: run(block.text + "\n", "path"); break;
            case HelpBlockKind::steps:
                // i counts from 0, so the third item begins with "3." and two spaces.
                listed(block, [](std::size_t i) { return std::to_string(i + 1) + ".  "; }, "step");
                break;
            case HelpBlockKind::bullets:
                // The position is not used, since all bullets look alike; the parameter is there
                // because listed passes it.
                listed(block, [](std::size_t) { return std::string("\u2022  "); }, "bullet");
                break;
            case HelpBlockKind::checklist:
                // The sign is an empty ballot box, written as ordinary text. It holds no state, so
                // the run alone cannot record that an item was ticked.
                listed(block, [](std::size_t) { return std::string("\u2610  "); }, "check");
                break;
            case HelpBlockKind::note: boxed("NOTE", block.text, "note"); break;
            // A tip carries the tag "note", so the two kinds look alike and the heading alone
            // tells them apart.
            case HelpBlockKind::tip: boxed("TIP", block.text, "note"); break;
            // The heading shown is IMPORTANT, not the name of the kind, while the tag keeps that
            // name and separates the look from notes and tips.
            case HelpBlockKind::warning: boxed("IMPORTANT", block.text, "warning"); break;
            case HelpBlockKind::table:
                // A row takes two lines: the first half as a small title, the second as body text
                // below it. Unlike lists and shortcuts, no blank line follows, so the next block
                // starts right after the last row. An empty table gives no run at all.
                for (const HelpPair& row : block.pairs) {
                    run(row.first + "\n", "tooltitle");
                    run(row.second + "\n", "body");
                }
                break;
            case HelpBlockKind::shortcuts:
                // The two halves share a line here: the first run has no line break and the second
                // one ends the line. For the F1 row the runs are " F1 " and "   Open this Help
                // Center", which puts four spaces between the key and its meaning.
                for (const HelpPair& row : block.pairs) {
                    // The blanks on both sides lie inside the run, so the tag covers a small
                    // margin around the key's name as well.
                    run(" " + row.first + " ", "key");
                    run("   " + row.second + "\n", "body");
                }
                // One blank line closes the whole group, with an empty tag as after a list. It
                // stands outside the loop; inside, it would pull the rows apart.
                run("\n", "");
                break;
            case HelpBlockKind::image:
                // Calling front on an empty vector is undefined behaviour, so an image block
                // without a pair is passed over and leaves no run.
                if (!block.pairs.empty()) {
                    // Text and tag stay empty; the flag marks the run as a picture and the pair
                    // gives its file and caption. Pairs after the first are not shown, though
                    // help_search_text would still join them in, so an image block should hold
                    // exactly one.
                    runs.push_back({"", "", true, block.pairs.front()});
                }
                break;
        }
    }
    return runs;
}

// Gives the page for a search without matches in the form render_help_blocks returns, so both can
// be shown by the same code. The query is quoted as it was passed in. When it comes from
// help_query it is stripped and lower-case, so a search typed as " GEAR " is quoted as gear.
std::vector<HelpRun> render_no_results(std::string_view query) {
    // The tags h1 and lead are the ones the lessons use, so this page needs no look of its own.
    // Each inner list gives text and tag and leaves the image fields at their defaults.
    return {{"No results\n", "h1"},
            {"No help topic contains \u201c" + std::string(query) +
                 "\u201d. Try a tool name, export format, or action.",
             "lead"}};
}

// Finds where the query occurs in the text, whatever the case. Each range is half-open, from the
// first unit to one past the last, and counts UTF-16 code units, not characters: a symbol outside
// the Basic Multilingual Plane takes two. The text "Undo / undo" with the query "UNDO" gives (0,
// 4) and (7, 11). The ranges come in rising order and do not overlap; without a match the result
// is empty.
std::vector<std::pair<std::size_t, std::size_t>> help_highlight_ranges(std::u16string_view text,
                                                                      std::u16string_view query) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // An empty query must leave here: find would match it at the same position each time, from
    // would not move on, and the loop below would not end. The size test merely saves the folding
    // when the query cannot fit into the text.
    if (query.empty() || query.size() > text.size()) return ranges;
    const auto folded = [](std::u16string_view source) {
        std::u16string result(source);
        for (char16_t& unit : result) {
            // A surrogate is half of a pair and has no case by itself, so it is copied unchanged;
            // letters outside the Basic Multilingual Plane therefore have to be typed in the same
            // case to match. For the other units u_tolower gives the simple mapping of a single
            // character to a single character.
            if (!U16_IS_SURROGATE(unit)) unit = static_cast<char16_t>(u_tolower(unit));
        }
        return result;
    };
    // Text and query go through the same folding, so the caller may pass the query with capitals,
    // unlike in filter_help_topics, which expects it lower-cased.
    const std::u16string haystack = folded(text);
    const std::u16string needle = folded(query);
    std::size_t from = 0;
    while (true) {
        // from may have reached the end of the text after a hit on its last units. As the needle
        // is not empty, find then returns npos and the loop ends.
        const std::size_t found = haystack.find(needle, from);
        if (found == std::u16string::npos) break;
        // Folding kept the needle as long as the query, so the range covers just the matching
        // stretch of the unfolded text.
        ranges.emplace_back(found, found + needle.size());
        // Going on behind the whole hit keeps the ranges apart: "aa" in "aaaa" gives (0, 2) and
        // (2, 4), and in "aaa" it gives just (0, 2). Going on at found + 1 would produce
        // overlapping ranges.
        from = found + needle.size();
    }
    return ranges;
}

// Gives the largest picture size for a pane, fit to be passed to help_fit_size. Width and height
// are worked out independently: 32 comes off the width and 36 off the height, then the results are
// held to 120 to 780 and 120 to 430. A pane of 500 by 300 gives 468 by 264.
HelpSize help_fit_limits(int pane_width, int pane_height) {
    // A width of 1 or less is treated as not usable and replaced by 812. As 812 - 32 is 780, such
    // a pane gets the full upper limit and not the smallest size.
    const int width = pane_width <= 1 ? 812 : pane_width;
    // The height works the same way, since 466 - 36 is 430. A change to a margin or an upper limit
    // below calls for a change to these two defaults, or they will no longer land on the upper
    // limits.
    const int height = pane_height <= 1 ? 466 : pane_height;
    // The lower bound is applied last, so it wins in a very small pane: a width of 100 leaves 68,
    // which is raised to 120 and is then wider than the pane. It also keeps both limits above
    // zero, which help_fit_size relies on.
    return {std::max(120, std::min(780, width - 32)), std::max(120, std::min(430, height - 36))};
}

// Shrinks a picture to fit within the limits and keeps its proportions, apart from rounding. A
// source of 1600 by 900 within 780 by 430 has the ratios 0.4875 and about 0.4778; the smaller one
// is used and gives 764 by 430. Both limits must be at least 1 when scaling is needed, because
// std::clamp requires a lower bound that is not above the upper one.
HelpSize help_fit_size(HelpSize source, HelpSize limits) {
    // A side of zero or less has no proportions to keep, and a zero would be a divisor below. The
    // size goes back unchanged, so the caller has to expect a size that cannot be drawn.
    if (source.width <= 0 || source.height <= 0) return source;
    // A picture that already fits is not enlarged. Past this line at least one side is too long,
    // so the scale worked out below is less than 1.
    if (source.width <= limits.width && source.height <= limits.height) return source;
    // The casts are needed because dividing two ints would cut 780 / 1600 to 0. The smaller ratio
    // is the one at which both sides fit: with the larger one, 0.4875, a height of 900 would
    // become about 439 and exceed 430.
    const double scale = std::min(static_cast<double>(limits.width) / source.width,
                                  static_cast<double>(limits.height) / source.height);
    // Both sides use the same scale, which keeps the proportions, but each is held to its own
    // limit.
    const auto side = [scale](int length, int limit) {
        // A thin picture can round to nothing: 10000 by 5 within 780 by 430 has the scale 0.078,
        // and 5 * 0.078 = 0.39 rounds to 0, which the lower bound raises to 1. The upper bound
        // guards against a product that comes out past the limit. lround returns a long, and the
        // cast gives clamp three values of one type.
        return std::clamp(static_cast<int>(std::lround(length * scale)), 1, limit);
    };
    return {side(source.width, limits.width), side(source.height, limits.height)};
}

namespace {

// Fills the fields in the order kind, text, items, pairs and leaves the last two empty. The values
// are matched to the struct's members by position, so a change to that order has to be followed in
// all the builders here. The string is taken by value and moved on, so a literal from the table
// becomes a string once.
HelpBlock text_block(HelpBlockKind kind, std::string text) { return {kind, std::move(text), {}, {}}; }
// The one-line builders from here to warning tie a kind to a short name, so the lesson table reads
// much like the page it describes. They have to stand before HELP_TOPICS, which calls them while
// it is being built.
HelpBlock h1(std::string text) { return text_block(HelpBlockKind::h1, std::move(text)); }
HelpBlock h2(std::string text) { return text_block(HelpBlockKind::h2, std::move(text)); }
HelpBlock lead(std::string text) { return text_block(HelpBlockKind::lead, std::move(text)); }
HelpBlock p(std::string text) { return text_block(HelpBlockKind::p, std::move(text)); }
HelpBlock path(std::string text) { return text_block(HelpBlockKind::path, std::move(text)); }
HelpBlock note(std::string text) { return text_block(HelpBlockKind::note, std::move(text)); }
HelpBlock tip(std::string text) { return text_block(HelpBlockKind::tip, std::move(text)); }
HelpBlock warning(std::string text) { return text_block(HelpBlockKind::warning, std::move(text)); }
// The text field is left empty, as neither the search nor the rendering reads it for the list
// kinds. Sending steps, bullets and checklist through here keeps that the same for all three.
HelpBlock list_block(HelpBlockKind kind, std::vector<std::string> items) {
    return {kind, "", std::move(items), {}};
}
// Items are written without numbers, because render_help_blocks puts them in front; a number in
// the item would show up twice. Reordering the items is therefore enough to renumber the steps.
HelpBlock steps(std::vector<std::string> items) {
    return list_block(HelpBlockKind::steps, std::move(items));
}
// The bullet sign is added during rendering, so the items hold the bare sentence, which is also
// what the search sees.
HelpBlock bullets(std::vector<std::string> items) {
    return list_block(HelpBlockKind::bullets, std::move(items));
}
// Differs from bullets just in the kind, from which the rendering takes the box sign and the tag
// "check".
HelpBlock checklist(std::vector<std::string> items) {
    return list_block(HelpBlockKind::checklist, std::move(items));
}
// The first half of a row becomes the small title and the second the explanation under it. Both
// are text, so swapped halves still compile and simply show up the wrong way round.
HelpBlock table(std::vector<HelpPair> rows) { return {HelpBlockKind::table, "", {}, std::move(rows)}; }
// Stored like a table but shown on one line per row: first the key or mouse action, then what it
// does. Several keys for one row go into the same string, as in "Ctrl+Z / Ctrl+Y", and are then
// tagged as one key.
HelpBlock shortcuts(std::vector<HelpPair> rows) {
    return {HelpBlockKind::shortcuts, "", {}, std::move(rows)};
}
// Wraps file name and caption into the single pair that the image case of render_help_blocks takes
// from the front. The table passes bare file names without a folder, and nothing here looks for
// the file, so a misspelled name goes unnoticed at this point.
HelpBlock image(std::string file, std::string caption) {
    // The outer braces make the vector and the inner ones its only pair; file and caption must not
    // become two separate elements.
    return {HelpBlockKind::image, "", {}, {{std::move(file), std::move(caption)}}};
}

// Builds the heading of the first lesson from the shared name and version constants, so a new
// version shows up without an edit here. The product name in the prose of the table is spelled out
// and does not follow the constant. The function runs while HELP_TOPICS is being initialised, so
// both constants must be ready by then, as compile-time constants are.
std::string start_heading() {
    return "Learn " + std::string(APP_NAME) + " " + std::string(APP_DISPLAY_VERSION) +
           " from the beginning";
}

}  // namespace

// The 27 lessons in reading order, each with key, title and blocks. filter_help_topics returns
// positions in this order and help_position_line counts by them, but the number is also written by
// hand in the titles, the picture names and the quality lesson's pointer to lesson 19, so moving a
// lesson means changing those too. Adjacent literals are joined without a space, so a piece that
// breaks between words has to end in one. The vector is filled at run time, during static
// initialisation, so initialisers in other source files must not read it.
const std::vector<HelpTopic> HELP_TOPICS = {
    {"start", "01 — Start here", {
        h1(start_heading()),
        lead("This course takes you from your first image to production inspection. Work through "
             "the lessons in order the first time; later, use the search box to find any tool, "
             "file type or message."),
        image("01-getting-started.png",
              "The main window with a sample mechanical part and several annotations."),
        h2("What the application does"),
        p("Quorrin Studio traces and annotates shapes on raster images. You draw polygons, "
          "circles, ellipses, rectangles, curves and angles over a photo or a drawing, organise "
          "them in layers and classes, measure them in real units, and export them as datasets, "
          "vector drawings or masks. For production work it compares parts with a golden "
          "template, tracks the process with statistics and keeps an auditable record."),
        h2("The safest learning path"),
        steps({
            "Take the workspace tour and save your first project.",
            "Learn the drawing basics: polygons, engineering shapes, selection and undo.",
            "Calibrate before you inspect, so every measurement is in real units.",
            "Try a small workspace before you run auto-annotation over a whole dataset.",
            "Set up quality rules and a golden template before you approve anything.",
        }),
        checklist({
            "The image holds pixels only; the shapes you draw are separate, editable geometry.",
            "Save a project (.quorproj) or a workspace (.quorworkspace) to keep your work.",
            "Proposals from the assisted tools change nothing until you accept them.",
        }),
        tip("Keep this Help window open beside the main window while you practise, and click any "
            "screenshot to see it at full size."),
    }},
    {"tour", "02 — Workspace tour", {
        h1("Know the main window"),
        lead("The main window has five areas. Knowing what each holds makes every later lesson "
             "shorter."),
        image("02-workspace-tour.png",
              "The main window's areas: menus, tool rail, canvas, side panel and status bar."),
        h2("Menus"),
        p("File loads images, saves and loads drawings, projects and workspaces, and holds the "
          "exports. Edit holds Step Back, Undo, Redo and the History Viewer. Tools holds the "
          "Transform Tool, the Professional Node Editor, automatic detection, the assisted "
          "annotation tools, quality control and the Inspection Twin. Settings opens "
          "Preferences, and Help opens this Help Center, the product documents and the support "
          "bundle."),
        h2("Tool rail"),
        p("The vertical rail on the left holds the drawing tools: polygon, circle, ellipse, "
          "rectangle, B-Spline and 3-Point curves, Select & Edit, Transform, Node Editor, Magic "
          "Wand, Eraser, Pan, Image Adjustments, Ruler, Angle, Magnifier / Loupe, Merge, "
          "Subtract, Split and Perspective Correction. Hover over a button to read its hint; the "
          "active tool is highlighted."),
        h2("Canvas"),
        p("The canvas shows the image with your shapes drawn over it. The mouse wheel zooms, "
          "Ctrl or Shift with the wheel scrolls, and an optional grid helps you align points."),
        h2("Layers, Classes, and Inspector"),
        p("The side panel lists every shape by layer with visibility and lock switches, holds the "
          "Classes tab for label classes, and shows the Inspector, the Properties frame where "
          "you name, colour and classify the selected shape."),
        h2("Measurements and status"),
        p("The measurement table below the canvas lists each shape's area, perimeter or length in "
          "calibrated units. The status bar shows the zoom, the pointer's position in image "
          "pixels, the grid spacing and whether snap is on; in a workspace it adds the open "
          "image's place and how many images are approved."),
        note("Most controls stay disabled until an image is loaded; dataset actions stay disabled "
             "until a workspace is open."),
    }},
    {"first-project", "03 — Your first project", {
        h1("From image to saved project"),
        lead("This short exercise uses every basic step once. It takes about five minutes."),
        image("03-first-project.png",
              "A selected annotation with its row in the measurement table."),
        path("File > Load Image"),
        steps({
            "Choose File > Load Image and open a photo or a drawing.",
            "Pick the polygon tool, click around an object and close the outline on its first "
            "point.",
            "Choose Select & Edit and click the new shape to select it.",
            "In the Inspector, give the shape a name and a colour.",
            "Draw a line with the Ruler along a known length and enter its real value to "
            "calibrate.",
            "Choose File > Project > Save Project to write a .quorproj file.",
            "Export the shapes in the format you need from the File menu.",
        }),
        h2("What is stored"),
        p("A project file embeds the image together with every shape, layer, class, calibration "
          "and image adjustment, so it reopens exactly as you left it on any computer."),
        warning("Exports are outputs for other programs. They are no substitute for a project "
                "file: keep the .quorproj to continue editing later."),
    }},
    {"files", "04 — Files, autosave, recovery", {
        h1("Choose the correct file workflow"),
        image("04-recovery-center.png",
              "The recovery center listing the autosaved snapshots of unsaved work."),
        table({
            {"Image", "Pixels only. Loading an image starts a new document."},
            {".quorproj", "The complete project with the image embedded."},
            {"Drawing JSON", "Geometry without the image; load the matching image first."},
            {".quorworkspace", "The manifest of a managed multi-image dataset, kept beside its "
                               "\"_data\" folder."},
            {".quorinspect", "A portable golden template for inspection."},
            {".quorrecipe", "A versioned inspection plan with its template, quality policy, "
                            "calibration contract and reporting rules."},
            {".quorworkflow", "A portable production policy profile."},
        }),
        h2("Autosave is emergency protection"),
        p("While a document has unsaved changes, Quorrin Studio writes recovery snapshots in the "
          "background. After a crash the recovery center lists them so you can restore your "
          "work, keep a recovered copy or discard it. Snapshots are a safety net, not a "
          "replacement for saving."),
        h2("Compatibility and read-only protection"),
        p("Files from older versions are migrated when they are opened; before the first "
          "rewrite the original is kept beside it with a \".pre-vN.bak\" ending. A file written "
          "by a newer version is refused with a message naming the version it needs, and a file "
          "with fields this version does not recognise opens read-only, so saving cannot destroy "
          "data."),
        checklist({
            "Keep a workspace manifest and its data folder together when you copy or move them.",
            "Save a checkpoint project before large edits or batch operations.",
            "Recovery only covers unsaved work of the current session; it does not replace "
            "backups.",
        }),
    }},
    {"workspace", "05 — Multi-image Workspace", {
        h1("Create and manage an image dataset"),
        lead("A workspace keeps many images, their annotations and their review state together "
             "in one folder."),
        image("05-workspace-manager.png",
              "The workspace manager with thumbnails, status, split, tags, notes and object "
              "counts."),
        path("File > Workspace > New Workspace"),
        steps({
            "Choose File > Workspace > New Workspace... and pick an empty folder and a name.",
            "Add pictures with Add Images... or Add Folder Recursively....",
            "Open the Workspace Manager (Ctrl+Shift+W) to see every item with its thumbnail.",
            "Double-click an item to open it; move between items with Alt+Left and Alt+Right.",
            "Set each item's status, dataset split, tags and notes as you work.",
            "Save with Ctrl+S; the open item and the manifest are written together.",
        }),
        h2("Managed storage"),
        p("Each added image is copied into the workspace as a managed PNG, with one state file "
          "per image for its annotations. The SHA-256 digest of every image is recorded, so the "
          "same picture is recognised and not added twice."),
        h2("Approval rule"),
        p("The status Approved can only be set through the quality gate: the item must pass the "
          "workspace's quality rules without errors."),
        warning("Removing an item deletes its managed copy and state file from the workspace. "
                "The original source image on your disk is not touched."),
    }},
    {"organization", "06 — Layers, groups, classes", {
        h1("Organize geometry before the project grows"),
        image("06-layers-classes.png", "The Classes tab beside the layers of the side panel."),
        h2("Groups versus Classes"),
        p("Groups, shown as layers, organise your work: each has its own visibility and lock, and "
          "the order of the layers is the drawing order. Classes give shapes their meaning: each "
          "class has a name, a colour and a naming pattern, and exports use it as the label."),
        steps({
            "Create a layer for each area or stage of the work.",
            "Drag shapes between layers, or drag layers to change their order.",
            "Open the Classes tab and add a class for every kind of object.",
            "Select shapes and assign their class in the Inspector.",
            "Hide layers you are not working on to keep the canvas readable.",
            "Lock finished layers so they cannot be changed by accident.",
        }),
        p("Deleting a layer that still holds shapes asks whether to delete the shapes or move "
          "them to Default. Deleting a class leaves its shapes in place without a class and "
          "renumbers the classes after it."),
        tip("Exports refer to classes by their stable identifier as well as their position in the "
            "list; keep class names stable and add new classes at the end when a dataset is "
            "already in use."),
    }},
    {"drawing", "07 — Polygon and manual drawing", {
        h1("Draw clean closed regions"),
        image("07-polygon-drawing.png",
              "A polygon being drawn, with its live vertices and closing edge."),
        h2("Polygon"),
        p("Click to place each vertex. Close the outline by clicking near the first point or by "
          "right-clicking; Backspace removes the latest point and Escape cancels the whole "
          "outline. Hold the mouse button and drag to draw freehand."),
        h2("Snap and grid"),
        p("Points snap to nearby vertices of other shapes within the snap threshold, and the "
          "outline closes automatically near its start. Ctrl+G shows the grid, which appears "
          "only above the minimum zoom set in Preferences."),
        h2("Magic Wand"),
        p("The Magic Wand selects a region of similar colour around the clicked pixel and turns "
          "it into a shape; the tolerance decides how different a neighbour may be. The outline "
          "of the region is shown while you hover."),
        h2("Auto Detect Polygons"),
        p("Tools > Auto Detect Polygons (for Charts/Diagrams) finds closed regions in clean "
          "drawings. Adjust its parameters and press Detect Polygons to preview what it finds; "
          "Keep adds the previewed shapes and Cancel drops them."),
        checklist({
            "The outline is closed and does not cross itself.",
            "Vertices follow the edge without spikes or duplicated points.",
            "The shape is on the right layer with the right class.",
        }),
    }},
    {"engineering-shapes", "08 — Engineering shapes and curves", {
        h1("Create parametric geometry"),
        image("08-engineering-shapes.png",
              "Examples of each parametric shape: circle, ellipse, rectangles, angle and curves."),
        table({
            {"Circle", "Press at the centre and drag out the radius."},
            {"Ellipse", "Press at the centre and drag out both radii."},
            {"Rectangle", "Drag between opposite corners."},
            {"Rotated rectangle", "Hold Ctrl while you draw the base edge, then click to set the "
                                  "depth."},
            {"Angle", "Click the vertex, then the ends of the two arms."},
            {"B-Spline", "Click control points and right-click to commit the curve."},
            {"3-Point Curve", "Drag between the end points, then click the curvature point."},
        }),
        h2("Engineering boundary-point preference"),
        p("Circles, ellipses and curves keep their exact parameters. The boundary-point count in "
          "Preferences decides how many points new point boundaries and exports use; it does "
          "not change shapes you have already drawn."),
        note("When a contour mixes smooth and straight runs, the pieces become one polygon as "
             "soon as the contour closes."),
    }},
    {"editing", "09 — Selection, editing, transform", {
        h1("Correct geometry without starting over"),
        image("09-transform-editor.png", "The transform tool's exact move, scale and rotate controls."),
        h2("Select / Edit and Eraser"),
        p("Select & Edit picks shapes with a click and drags their vertices. The Eraser removes "
          "the vertex under the pointer, or the whole shape when you click inside it away from "
          "its vertices; erasing a vertex of a shape with only three points removes the shape."),
        h2("Transform Tool"),
        p("The Transform Tool (Ctrl+T) moves, resizes, rotates and flips the selected shapes "
          "with handles or with exact values in its panel. Each gesture, however long, is a "
          "single history entry."),
        h2("Professional Node Editor"),
        p("The Professional Node Editor edits the outer, hole and curve nodes of a shape: select "
          "nodes, move them with the arrow keys (Shift for 10 pixels), insert or delete them. "
          "Locked shapes and shapes on locked layers cannot be edited."),
        h2("Undo, Redo, History"),
        p("Ctrl+Z undoes and Ctrl+Y redoes. Edit > History Viewer lists every step with its time, "
          "and you can revert to any of them."),
        warning("History lives only as long as the document is open. Loading another image or "
                "project starts a new history."),
    }},
    {"boolean", "10 — Merge, subtract, split", {
        h1("Build complex regions with Boolean tools"),
        image("10-boolean-tools.png",
              "Overlapping selected shapes ready for merge, subtract or split."),
        steps({
            "Merge: choose Merge Polygons, select the overlapping shapes, then right-click to "
            "join them.",
            "Subtract: choose Subtract Polygons, select the base shape, select or draw the "
            "cutter, then right-click.",
            "Split: choose Split/Cut Polygon, draw a line across the shape, then right-click to "
            "cut it in two.",
        }),
        p("Holes stay empty everywhere: in the canvas fill, in the measurements and in every "
          "export."),
        warning("A cutter that only touches an edge can leave tiny fragments. Check the layers "
                "list after each operation and delete slivers you do not want."),
    }},
    {"measurement", "11 — Calibration and measurement", {
        h1("Convert pixels to real units"),
        image("11-calibration-measurement.png",
              "Areas and lengths in millimetres after calibration, with the scale bar and the "
              "measurement table."),
        steps({
            "Choose the Ruler from the tool rail.",
            "Drag along a feature of known length.",
            "Enter the real length and its unit in Calibrate Ruler.",
            "Read the calibrated values in the measurement table.",
        }),
        h2("How values are calculated"),
        p("The calibration ratio is pixels per unit. Lengths and perimeters are divided by the "
          "ratio and areas by its square. Closed shapes report area and perimeter, open curves "
          "their length, and angles their opening in degrees."),
        h2("Perspective matters"),
        p("A ratio is only valid in the plane it was measured in. Correct the perspective of a "
          "photo taken at an angle before you calibrate."),
        tip("Calibrate on the longest reference you can find: the same pixel error is then a "
            "smaller share of the length."),
    }},
    {"view-image", "12 — Image preparation and navigation", {
        h1("Make tracing easier without damaging geometry"),
        image("12-image-navigation.png",
              "The image adjustment controls beside the navigation tools."),
        h2("Zoom, pan, and Loupe"),
        p("The mouse wheel zooms, Ctrl or Shift with the wheel scrolls, and Ctrl+0 resets the "
          "zoom. The Pan Tool drags the view. The loupe magnifies the area under the pointer "
          "from 2x to 16x."),
        h2("Brightness and contrast"),
        p("Image Adjustments previews brightness and contrast on the image; Apply keeps the "
          "change, which is stored with the project. The shapes are never altered."),
        h2("Perspective correction"),
        p("Perspective Correction asks for the four corners of a rectangle in the image, shows a "
          "3×3 guide over them, and warps the image so that the rectangle becomes square to the "
          "view."),
        warning("Perspective correction replaces the image: it clears the shapes and the "
                "calibration. Correct the image first, then draw."),
    }},
    {"smart-boundary", "13 — Smart Boundary", {
        h1("Extract one difficult object from an image"),
        lead("Smart Boundary refines one rough guide shape into an exact contour and shows the "
             "result for review before anything changes."),
        image("13-smart-boundary.png",
              "The smart boundary window with guide, contour, recognised geometry, corrections "
              "and metrics."),
        path("Tools > Smart Boundary from Image"),
        steps({
            "Draw a rough guide shape around or inside the object.",
            "Select it and open Tools > Smart Boundary from Image....",
            "The window analyses the guide at once; change the Extraction settings and press "
            "Analyze Again to try others.",
            "Review the traced contour, the recognised geometry and the metrics.",
            "Where the contour is wrong, choose + Foreground or \u2212 Background under Preview "
            "clicks and click the preview (a right-click always marks background); the boundary "
            "is refined again after each hint, and Undo Hint and Clear Hints take hints back.",
            "Press Accept Green Contour, the Apply Recognized button of the recognised geometry "
            "(Apply Recognized Circle, Apply Recognized Axis-aligned ellipse or Apply Recognized "
            "Rotated rectangle), or Reject Proposal.",
        }),
        tip("Mark a few pixels as object and a few as background where the edge is faint; small "
            "hints help more than a tight guide."),
        warning("A recognised circle, ellipse or rectangle is refused when accepting it would "
                "erase a real concavity of the object. Use the traced contour instead."),
        h2("Understand the two confidence decisions"),
        p("Segmentation confidence says how clearly the object stands out from its "
          "background. Geometry recognition says how well the contour fits an exact primitive. "
          "A clear object may still be no circle, and a good fit on a weak segmentation still "
          "needs checking."),
    }},
    {"object-discovery", "14 — Discover multiple objects", {
        h1("Find several separate objects in one image"),
        image("14-object-discovery.png",
              "Numbered discovery candidates with their confidence and class suggestions."),
        path("Tools > Discover Multiple Objects"),
        steps({
            "Open Tools > Discover Multiple Objects... with an image loaded.",
            "The window analyses the image at once; change the Discovery settings (Minimum area, "
            "Sensitivity, Maximum) and press Analyze Again to try others.",
            "Look at the numbered candidates on the preview.",
            "Check the class suggested for each candidate.",
            "Select the candidates to keep and correct their classes with Assign to Selected.",
            "Press Accept Selected Objects to apply them in one step, which a single undo reverses.",
        }),
        p("Class suggestions compare each candidate with the objects you have already labelled "
          "in this document; they need no outside service and send nothing anywhere."),
        warning("Confidence is no approval. Review every candidate before you apply it."),
    }},
    {"workspace-auto", "15 — Workspace Auto-Annotation", {
        h1("Analyze and review an entire Workspace safely"),
        image("15-workspace-auto-annotation.png",
              "The workspace auto-annotation window with staged results."),
        path("Tools > Workspace Auto-Annotation"),
        steps({
            "Open a workspace and choose Tools > Workspace Auto-Annotation....",
            "Set the Batch policy, or activate a production workflow profile first to fill it in.",
            "Press Analyze Workspace. Every image is analysed in the background; Cancel in the "
            "progress window stops the analysis and changes nothing.",
            "Select an item in Staged workspace results and press Review Selected Item… to "
            "see its numbered proposals.",
            "Select the proposals to keep and press Accept Selected for Batch, or press Reject "
            "This Item.",
            "To decide several items at once, select them and press Accept Threshold for Selected "
            "or Reject Selected.",
            "Check the Status column of each item: Accepted with the number of proposals kept, "
            "Rejected, Needs Review, READY when nothing needs a decision, STALE, or ERROR with "
            "the reason as the row's tip.",
            "Press Apply Accepted Reviews to write the accepted proposals to the workspace.",
        }),
        h2("Resumable review and cache"),
        p("Review decisions are stored in the workspace, so you can close the window and resume "
          "later; Discard Saved Review drops them. An item whose image or annotations changed "
          "since it was analysed is marked STALE and must be analysed again. An analysis cache "
          "skips items whose inputs have not changed."),
        note("Only items with accepted proposals are written; every other item stays exactly as "
             "it was."),
    }},
    {"change-center", "16 — Change Center and rollback", {
        h1("Recover from an accepted batch"),
        image("16-change-center.png", "The change center's list of applied transactions."),
        path("Tools > Auto-Annotation Change Center"),
        steps({
            "Open Tools > Auto-Annotation Change Center....",
            "Select the transaction to undo in Transactions.",
            "Press Restore Entire Batch, or select items in Affected workspace items and press "
            "Restore Selected Items for a partial rollback.",
            "Confirm. When any chosen item changed since the apply, the whole rollback is refused "
            "and nothing is restored; choose the other items with Restore Selected Items.",
        }),
        p("Every apply records a transaction: the time, the settings, the items it wrote, the "
          "digests before and after, and backup copies of the manifest and each state file."),
        warning("Delete Restored Backups removes the backups of a transaction for good. It is "
                "allowed only after a complete rollback of that transaction."),
    }},
    {"quality", "17 — Quality Control and approval", {
        h1("Find errors before export or approval"),
        image("17-quality-control.png", "The quality control window with its list of issues."),
        path("Tools > Annotation Quality Control   (Ctrl+Shift+Q)"),
        h2("Built-in checks"),
        bullets({
            "Points: Invalid point, Duplicate vertex and Too few points.",
            "Geometry: Self-intersection, Outside image, Tiny shape, Very thin shape, Invalid "
            "hole, Hole outside shape, Duplicate geometry and Overlapping shapes.",
            "Naming and classes: Missing name, Duplicate name, Unassigned class, Invalid class, "
            "Unknown group and Hidden shape.",
        }),
        h2("Rule Profile"),
        p("Rule Profile\u2026 adds policy rules to the built-in checks: Minimum object area (% "
          "image), Maximum object area (% image), Maximum objects (0 = unlimited), Require an "
          "assigned class and a Per-class object count (0 maximum = unlimited); a shape that "
          "breaks one is an error. Save Profile stores it in the workspace, so every reviewer "
          "uses the same rules; without a workspace it lasts until the program closes."),
        h2("Resolve and approve"),
        steps({
            "Open the window: it checks the open image or workspace item at once. To check "
            "every item of a workspace, run an inspection recipe with Quality Rules must pass "
            "(lesson 19).",
            "Double-click an issue to select the shape it concerns.",
            "Fix the shape, or press Apply Safe Fixes for the issues that offer one.",
            "Press Refresh to run the checks again, and Approve Current Item once no errors remain.",
        }),
        warning("Errors block approval. Warnings are shown but do not block."),
    }},
    {"recognition", "18 — Recognition and constraints", {
        h1("Turn contours into exact engineering relationships"),
        image("18-geometry-recognition.png",
              "Recognition of a contour against circle, ellipse and rotated-rectangle models."),
        path("Tools > Recognize Selected Engineering Geometry"),
        p("Select one traced contour and open the window: it tries a circle, an axis-aligned "
          "ellipse and a rotated rectangle and shows the Best proposal with its RMS and maximum "
          "error, its feature loss (the concavity the model would erase) and its confidence. "
          "After changing the Maximum normalized RMS threshold press Analyze; Apply Parametric "
          "Geometry replaces the contour only when the fit is within the threshold."),
        image("18-engineering-constraints.png", "A constraint preview between two features."),
        path("Tools > Engineering Geometric Constraints"),
        bullets({
            "Concentric centers",
            "Horizontal or vertical center alignment",
            "Equal radius for recognized circles",
            "Parallel or perpendicular direction for recognized rectangles",
        }),
        p("Choose the Reference (fixed), the Target (adjusted) and the Constraint, and press "
          "Analyze to see the planned adjustment; Apply Exact Constraint moves the target to "
          "meet the constraint while the reference stays fixed. Each apply is one undo step."),
    }},
    {"inspection", "19 — Inspection Twin", {
        h1("Compare production geometry with a Golden Template"),
        image("19-inspection-twin.png",
              "The inspection window with its measured results and verdicts."),
        path("Tools > Inspection Twin (Golden Template)"),
        steps({
            "Calibrate the reference image.",
            "Trace and name every feature to inspect.",
            "Press Capture / Replace Golden Template to capture it from the reference.",
            "Set the tolerances in Linear ±, Area ± % and Angle ± °, and for "
            "a single measurement with Set Tolerance for Selected Measurement....",
            "Save the template as a .quorinspect file with Save Template....",
            "Load a production image of the same part.",
            "Press Run Inspection.",
            "Read the verdicts, and open Show Deviation Overlay.",
        }),
        h2("Matching"),
        p("Features are matched by their identity in the template, and the production image is "
          "aligned to the template by a least-squares fit before anything is measured."),
        note("The template is a portable .quorinspect file; copy it to every station that "
             "inspects the same part."),
        h2("Inspection Recipe"),
        image("19-inspection-recipe.png",
              "The inspection recipe window with a captured recipe and its status line."),
        path("Tools > Inspection Recipe"),
        steps({
            "Capture or load the golden template in the Inspection Twin: the recipe packages "
            "the active one.",
            "Open Tools > Inspection Recipe..., or press Inspection Recipe... in the Inspection "
            "Twin.",
            "Enter the Recipe name, the Revision and the Part number.",
            "Choose whether Quality Rules must pass and whether to Treat extra shapes as "
            "inspection failure, and add Notes.",
            "Press Capture / Update to package the template, the quality rules and the "
            "calibration contract; each capture raises the Saved sequence.",
            "Press Save... to write the recipe as a .quorrecipe file, and Run Current or Run "
            "Workspace... to inspect with it.",
        }),
        warning("Confirm the Revision and the Saved sequence in the status line before you "
                "release a recipe; a recipe for the wrong revision gives wrong verdicts."),
    }},
    {"gdt", "20 — Datum and basic GD&T", {
        h1("Control location, profile, direction, and roundness"),
        image("20-gdt-controls.png", "The basic GD&T controls of a template feature."),
        path("Inspection Twin > Configure Basic GD&T"),
        table({
            {"Datum", "A stable feature whose anchor takes part in alignment."},
            {"Position", "The distance between the aligned actual and reference centres."},
            {"Profile", "The largest aligned boundary deviation."},
            {"Orientation", "The undirected angle deviation of a recognised rectangle."},
            {"Circularity", "The radial range of a recognised circle."},
        }),
        steps({
            "Open the Inspection Twin with a template loaded.",
            "Press Configure Basic GD&T\u2026.",
            "Mark the stable features as datums.",
            "Add position, profile, orientation or circularity controls with their tolerances.",
            "Save the template and run an inspection to check the controls.",
        }),
        warning("This is a basic subset of geometric dimensioning and tolerancing. It does not "
                "replace a full metrology study."),
    }},
    {"batch-spc", "21 — Batch Inspection and SPC", {
        h1("Measure process behavior across many samples"),
        image("21-spc-dashboard.png", "The SPC dashboard's control chart."),
        path("Inspection Twin > Run Workspace Batch > SPC Dashboard"),
        steps({
            "Open a workspace that holds the production images.",
            "Load the golden template or recipe in the Inspection Twin.",
            "Press Run Workspace Batch... to inspect every item.",
            "Choose the folder the batch writes its reports to.",
            "Press SPC Dashboard… to follow each measurement over the samples.",
        }),
        h2("Statistics and rules"),
        p("For each measured series the dashboard computes the mean, the standard deviation, the "
          "control limits at three standard deviations and, with tolerance limits, Cp and Cpk. "
          "Three rules flag a sample beyond the control limits, eight samples in a row on one "
          "side of the mean and six samples in a row that rise or fall."),
        h2("Interpretation"),
        p("STABLE: the series breaks no rule and its Cpk, where known, is at least 1. "
          "CAPABILITY_LOW: it breaks no rule but its Cpk is below 1, so the process drifts too "
          "close to the tolerance. OUT_OF_CONTROL: a rule is broken; find its cause before its "
          "capability means anything. INSUFFICIENT: fewer than two samples."),
    }},
    {"evidence", "22 — Evidence, audit, MES/QMS", {
        h1("Deliver results that can be verified"),
        image("22-evidence-workflow.png",
              "The inspection window's evidence actions, with the message of an exported "
              "evidence package."),
        path("Inspection Twin > Export Evidence Package"),
        bullets({
            "inspection-results.json: the complete results of the inspection.",
            "inspection-measurements.csv: one row per measurement.",
            "inspection-report.pdf: the readable report.",
            "spc-analysis.json with spc-summary.csv: the process statistics.",
            "audit-trail.csv: the workspace's audit events.",
            "mes-qms-quality-record.json with mes-qms-measurements.csv: the manufacturing "
            "exchange record.",
            "evidence-manifest.json: the size and SHA-256 of every file.",
        }),
        h2("Audit integrity"),
        p("Workspace batch inspections, recipe saves and runs, auto-annotation applies and "
          "rollbacks, workflow profile saves, activations and deletions, and evidence exports "
          "append events to the workspace's audit trail. Each event carries the hash of the "
          "one before it, so changing or removing an event breaks the chain and the check "
          "reports where."),
        h2("Industrial handoff"),
        p("The manufacturing exchange record holds the workspace and the inspection plan, the "
          "lot summary of passed, failed and error samples, the process summary, the state of "
          "the audit chain and every measurement with its sample, nominal, actual value, "
          "deviation, tolerance, unit and result; mes-qms-measurements.csv holds the same "
          "measurements as one table, ready for a manufacturing or quality system to import."),
    }},
    {"profiles", "23 — Production Workflow Profiles", {
        h1("Reuse a validated production policy"),
        image("23-workflow-profiles.png", "The production workflow profiles window."),
        path("Tools > Production Workflow Profiles"),
        steps({
            "Set the quality rules and the golden template the line uses.",
            "Enter the auto-annotation settings.",
            "Press Save New / Update Selected to store them as a new profile or in the selected one.",
            "Activate Selected restores the profile's quality and inspection policies.",
            "Open Tools > Workspace Auto-Annotation...: a newly opened window fills in the "
            "active profile's values (a window already open keeps its own).",
            "Export\u2026 and Import\u2026 share profiles as .quorworkflow files; an imported "
            "profile's policies apply once you activate it.",
        }),
        h2("Analysis cache"),
        p("The analysis cache is keyed by the item, its image digest, its annotation digest, "
          "the Minimum area, Sensitivity and Maximum objects settings and the label classes: "
          "changing one of them analyses the items again, while the acceptance confidence and "
          "the geometry conversion only change which proposals are accepted."),
        tip("Name profiles after the line, the part revision and the inspection plan, so the "
            "right one is easy to pick."),
    }},
    {"export", "24 — Export and interchange", {
        h1("Select an output that preserves what you need"),
        image("24-batch-export.png", "The batch export window."),
        table({
            {"COCO", "Instances and categories; run-length masks keep holes."},
            {"YOLO Segmentation", "Normalised polygons; holes are not kept."},
            {"LabelMe / VOC", "Polygons, or bounding boxes."},
            {"SVG / DXF", "Vector and drawing output with groups and calibrated dimensions."},
            {"Masks", "Black-and-white or class-coloured rasters."},
            {"Pixel CSV", "One row per interior pixel; the file can be very large."},
            {"Canvas PNG", "A snapshot of the view or the full-resolution rendering."},
        }),
        h2("Standalone and Workspace batch export"),
        p("The File menu exports the open image. Batch Export... writes several formats for the "
          "open image at once, and Batch Export Workspace... writes a whole workspace as one "
          "dataset with its splits and an export manifest."),
        checklist({
            "Every shape you want is visible and has its class.",
            "Holes are kept by the format you chose.",
            "The calibration is set when the output needs real units.",
        }),
    }},
    {"preferences", "25 — Preferences", {
        h1("Configure behavior without changing existing geometry"),
        image("25-preferences.png", "The Preferences window."),
        path("Settings > Preferences"),
        h2("General"),
        p("Polygon defaults sets the Naming pattern of new shapes, where # stands for the "
          "sequence number, and the Auto-close distance at which an outline closes on its first "
          "point. Autosave & recovery turns Enable background autosave on or off and sets the "
          "Autosave interval (seconds), the Snapshots per document and Delete snapshots after "
          "(days)."),
        h2("Canvas"),
        p("Grid & snapping holds Show grid and enable freehand guidance, Snap points to the grid, "
          "Grid spacing (px), the Minimum zoom for grid (%) below which the grid stays hidden, "
          "and the Snap threshold (px) within which a click lands on an existing vertex. Guides & "
          "overlays holds Show full-screen crosshair, Show ruler line with its Ruler color, and "
          "Show live measurement text with its Measurement text color."),
        h2("Tools"),
        p("Magic wand sets the Tolerance and the Preview outline and Preview fill colours; Clear "
          "leaves the fill empty. Circle & ellipse export detail sets the Boundary points per "
          "shape stored for new circles and ellipses. Perspective tool sets the Guide color and "
          "Grid thickness of the perspective construction guides."),
        h2("Workflow"),
        p("Class and layer workflow decides how new classes and layers work together. Create a "
          "matching layer when a new class is created starts off, because many projects "
          "organise layers by area rather than by class."),
        note("Changing Boundary points per shape does not alter existing shapes; it applies to "
             "circles and ellipses drawn afterwards."),
    }},
    {"shortcuts", "26 — Keyboard and mouse", {
        h1("Work efficiently"),
        image("26-keyboard-shortcuts.png",
              "The History Viewer with the steps of the open document."),
        shortcuts({
            {"F1", "Open this Help Center"},
            {"Ctrl+S", "Save active Workspace or standalone project"},
            {"Ctrl+Z / Ctrl+Y", "Undo / Redo"},
            {"Ctrl+T", "Transform Tool"},
            {"Ctrl+Shift+Q", "Annotation Quality Control"},
            {"Ctrl+Shift+W", "Workspace Manager"},
            {"Alt+Left / Alt+Right", "Previous / next Workspace item"},
            {"Ctrl+G", "Toggle grid"},
            {"Ctrl+0", "Reset zoom"},
            {"Backspace", "Remove latest unfinished point"},
            {"Escape", "Cancel unfinished operation"},
            {"Mouse wheel", "Zoom"},
            {"Ctrl/Shift + wheel", "Scroll canvas"},
            {"Right-click", "Complete or dispatch current tool action"},
            {"Double-click result row", "Open/focus the corresponding review item"},
        }),
        tip("When a shortcut seems inactive, click the canvas first: shortcuts do not act while a "
            "text field has the keyboard focus."),
    }},
    {"troubleshooting", "27 — Troubleshooting", {
        h1("Diagnose common problems systematically"),
        image("27-troubleshooting.png", "The Unexpected Error window with its reference."),
        table({
            {"Cannot select a shape", "Use Select & Edit, and check that the shape's layer is "
                                      "visible and not locked."},
            {"Grid missing", "Check the grid settings and zoom in past the minimum grid zoom."},
            {"Detection finds noise", "Raise the minimum area or lower the sensitivity."},
            {"Wrong measurements", "Check the calibration and correct the perspective first."},
            {"Batch item is Stale", "The item changed after analysis; analyse it again."},
            {"Cannot approve", "Keep exactly one item open and resolve its quality errors."},
            {"Inspection feature missing", "Check the feature's identity, its unit and the "
                                           "template revision."},
            {"No Cp/Cpk", "Capability needs at least two samples and tolerance limits."},
            {"Rollback blocked", "An item changed after the apply; preserve the newer edits and "
                                 "roll back the other items."},
            {"Export differs", "Check visibility, holes, classes, calibration and the limits of "
                               "the format."},
        }),
        h2("Unexpected Error window"),
        p("When something goes wrong, the Unexpected Error window explains what happened and "
          "shows a reference identifier. Quote it when you ask for help; the same identifier "
          "appears in the log."),
        h2("Privacy-aware support bundle"),
        path("Help > Create Support Bundle"),
        p("The support bundle is a ZIP file with the application logs, version and system "
          "details. It leaves out your images, annotations and project files. You choose where "
          "it is saved and whom you give it to."),
        h2("License and privacy documents"),
        p("Help > License Agreement, Help > Privacy Notice and Help > Third-Party Notices open "
          "the product documents installed with the program, offline. Quorrin Studio sends "
          "nothing over a network: no usage data, images or logs leave your computer unless "
          "you pass them on yourself."),
        h2("Performance"),
        p("Large images and many shapes are fine, but hide layers you do not need, keep the "
          "grid off at low zoom, and prefer workspaces over one huge project for many images."),
        h2("Before requesting support"),
        checklist({
            "Note the exact steps that lead to the problem.",
            "Note the reference identifier of any Unexpected Error window.",
            "Create a support bundle right after the problem occurs.",
            "Check whether the problem also occurs with a small test image.",
        }),
    }},
};

}  // namespace quorrin
