/*
 * Builds COCO and YOLO datasets from the document and imports such files into it. An interactive
 * import asks for a file and for replace or append, reads and parses in a background worker, and
 * applies the result in the success callback unless the document changed meanwhile. Applying runs
 * inside restoring_document, which puts the old document back on an exception: an ImportBatch
 * gathers classes, groups and shapes, commit() turns them into a few commands, and
 * _finish_dataset_import refreshes what depends on them. Smaller helpers add a single class, group
 * or polygon directly, one command each.
 */
#include "app/dataset_io_mixin.h"

#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_command_service.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/formats/interchange_service.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/document_change_watch.h"
#include "app/ostreal_app.h"
#include "drawing_tools/mask_shape_records.h"
#include "ports/prompts.h"
#include "runtime/background_tasks.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

constexpr const char* COCO_TITLE = "COCO Import";
constexpr const char* YOLO_TITLE = "YOLO Import";
constexpr const char* NO_CLASS_COLOR = "#ff0000";
// Rasterising an imported outline is quick; chunks of this many spread thousands over cores.
constexpr std::size_t SHAPES_PER_CHUNK = 64;

// Without a value the live shapes are exported; a given list replaces them, even an empty one,
// which exports no shapes. Visibility is rebuilt to the same length with all entries true, since
// the live flags belong to other shapes.
AnnotationState captured_with(OstrealApp& app, const std::optional<std::vector<Json>>& shapes) {
    AnnotationState state = app._capture_annotation_state();
    if (shapes) {
        state.shapes = *shapes;
        state.visibility.assign(shapes->size(), true);
    }
    return state;
}

// The name an import gives a class: trimmed, "Unclassified" when empty.
std::string dataset_class_name(const std::string& name) {
    std::string text = strip(name);
    return text.empty() ? std::string("Unclassified") : text;
}
std::string dataset_class_name(const Json& name) {
    // Null is turned into empty text here so that it ends as "Unclassified" and not as whatever
    // text str_of gives for null.
    return name.is_null() ? dataset_class_name(std::string()) : dataset_class_name(str_of(name));
}

// A class an import creates, as `add_label_class` would store it (without its identifier);
// `position` picks the palette colour when `color` gives none.
Json dataset_class_record(const std::string& name, const Json& color, std::size_t position) {
    // The palette wraps around: with 10 colours, position 12 would take the colour at index 2.
    const std::string fallback(DEFAULT_CLASS_COLORS[position % DEFAULT_CLASS_COLORS.size()]);
    Json label_class = reserved_object(5);
    label_class["name"] = name;
    label_class["color"] = dataset_color(color, fallback);
    label_class["pattern"] = name + "_#";
    label_class["locked"] = false;
    return label_class;
}

// An imported shape made from a checked outline, in the class's colour; no pixel list yet.
ShapeRecord imported_shape(Json outline, long long class_index, const Json& label_class,
                           const std::string& name, const std::string& group, const Json& holes) {
    const Json& color = member(label_class, "color");
    Json shape = reserved_object(8);
    shape["points"] = std::move(outline);
    shape["holes"] = holes;
    // A shape whose class is unknown (a null record) or has no text colour still gets a usable
    // colour.
    shape["color"] = color.is_string() ? color : Json(NO_CLASS_COLOR);
    shape["name"] = name;
    shape["group"] = group;
    shape["class_id"] = class_index;
    shape["locked"] = false;
    return ShapeRecord{std::move(shape), nullptr};
}

// Case-folded class names to class positions over one flat table (open addressing). An import
// can bring a hundred thousand classes: a node per name made building and freeing the index
// most of the import's time, each lookup walking nodes spread over memory.
class ClassNameIndex {
public:
    static std::size_t hash_of(const std::string& folded) {
        return std::hash<std::string>{}(folded);
    }

    // The position stored under `folded`, else `position` once stored; and whether it was new.
    std::pair<long long, bool> try_emplace(std::string folded, long long position) {
        // Hashed in a statement of its own: the order in which arguments are evaluated is not
        // fixed, so hashing within the call below could read a name already moved from.
        const std::size_t hash = hash_of(folded);
        return try_emplace(hash, std::move(folded), position);
    }
    // The same with the name's hash_of already worked out.
    std::pair<long long, bool> try_emplace(std::size_t hash, std::string folded,
                                           long long position) {
        // Keeps at least half the slots empty, so the probing loop below, which has no other end,
        // meets a free slot or the name. With 16 slots the ninth entry gives 2 * 9 = 18 > 16 and
        // doubles the table; an empty table grows to 16 on the first insert.
        if (2 * (entries_.size() + 1) > slots_.size()) grow();
        // Works as a remainder only because the slot count is a power of two, as grow() keeps it.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.entry == EMPTY) {
                // The slot takes the index the entry is about to get, so it must be filled before
                // the push_back.
                slot = Slot{hash, entries_.size()};
                entries_.push_back(Entry{std::move(folded), position});
                return {position, true};
            }
            const Entry& entry = entries_[slot.entry];
            // Comparing hashes first spares most string comparisons. A name already present keeps
            // its old position; the one passed in is dropped.
            if (slot.hash == hash && entry.folded == folded) return {entry.position, false};
        }
    }
    void reserve(std::size_t count) {
        // The count is the total number of names, not the number still to come. For 100 names the
        // table doubles from 16 up to 256, as 2 * 100 no longer exceeds it; inserts up to that
        // total then never grow it.
        entries_.reserve(count);
        while (2 * count > slots_.size()) grow();
    }
    // Starts loading the slot a name of this hash is looked for in first. The table of a large
    // import is far bigger than the cache: a lookup whose slot was not asked for some lookups
    // before waits on memory.
    void prefetch(std::size_t hash) const {
        // An empty table has no slot to ask for, and its size minus one would wrap around. The
        // prefetch is a hint and changes no result.
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

private:
    // Marks a free slot; the largest std::size_t can't be an index into entries_.
    static constexpr std::size_t EMPTY = static_cast<std::size_t>(-1);
    // Keeping the full hash beside the entry index lets grow() place a slot again without reading
    // or hashing its name.
    struct Slot {
        std::size_t hash = 0;
        std::size_t entry = EMPTY;
    };
    struct Entry {
        std::string folded;
        long long position;
    };

    // Only slots are placed anew; entries_ stays as it is because slots refer to it by index.
    // Starting at 16 and doubling keeps the size a power of two.
    void grow() {
        std::vector<Slot> larger(std::max<std::size_t>(16, 2 * slots_.size()));
        const std::size_t mask = larger.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.entry == EMPTY) continue;
            // The names are already known to differ, so the first free slot will do and nothing is
            // compared.
            std::size_t i = slot.hash & mask;
            while (larger[i].entry != EMPTY) i = (i + 1) & mask;
            larger[i] = slot;
        }
        slots_ = std::move(larger);
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
};

// How many lookups ahead ImportBatch::ensure_classes asks for a slot: enough to keep several
// loads in flight.
constexpr std::size_t LOOKUPS_AHEAD = 16;

// What an import adds (classes, its group, shapes), gathered while the file is walked and put
// into the document at the end in a handful of commands. A command normalises the whole
// document, so one command per shape or class made a large import quadratic. The document
// ends as it would after one command per step, in the same order.
class ImportBatch : public DatasetImportTarget {
public:
    // The class count is taken once here. Indices handed out are counted from it, so the live
    // class list must keep its length until commit().
    explicit ImportBatch(OstrealApp& app)
        : app_(app), existing_classes_(app.label_classes().size()) {}

    long long ensure_class(const Json& name, const Json& color) override {
        const std::string text = dataset_class_name(name);
        // The index offered is the one a new class would get: with 3 classes in the document and 1
        // gathered, a new name gets 4. The record must be appended right after, or index and list
        // would drift apart. For a known class the colour passed in is ignored.
        const auto [position, missing] =
            class_positions().try_emplace(casefold(text), static_cast<long long>(class_count()));
        if (missing) added_classes_.push_back(dataset_class_record(text, color, class_count()));
        return position;
    }
    // ensure_class for each name in turn (without a colour). All the names are folded and
    // hashed first, so that each lookup's slot is asked for a few lookups ahead.
    std::vector<long long> ensure_classes(const std::vector<std::string>& names) {
        std::vector<std::string> texts(names.size());
        std::vector<std::string> folded(names.size());
        std::vector<std::size_t> hashes(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            texts[i] = dataset_class_name(names[i]);
            folded[i] = casefold(texts[i]);
            hashes[i] = ClassNameIndex::hash_of(folded[i]);
        }
        ClassNameIndex& index = class_positions();
        // Room for the case that all names are new, so the table does not grow during the loop
        // below and the slots asked for ahead stay the ones looked up.
        index.reserve(class_count() + names.size());
        std::vector<long long> positions(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i + LOOKUPS_AHEAD < names.size()) index.prefetch(hashes[i + LOOKUPS_AHEAD]);
            // The folded name is given away to the index, while texts keeps the spelling the class
            // record needs.
            const auto [position, missing] = index.try_emplace(
                hashes[i], std::move(folded[i]), static_cast<long long>(class_count()));
            if (missing) {
                added_classes_.push_back(dataset_class_record(texts[i], nullptr, class_count()));
            }
            // Names that differ only in case or outer blanks share a class: "Cat" and " cat" both
            // get the position of the first.
            positions[i] = position;
        }
        return positions;
    }
    std::string class_name(long long index) const override {
        return str_of(member(label_class(index), "name"));
    }
    std::string class_color(long long index) const override {
        const Json& color = member(label_class(index), "color");
        return color.is_string() ? color.get<std::string>() : NO_CLASS_COLOR;
    }
    void remove_all_shapes() override {
        // The document's shapes are only marked for removal, which happens in commit(). Shapes
        // gathered so far are dropped as well; gathered classes and groups stay.
        replace_ = true;
        shapes_.clear();
        rasterise_.clear();
    }
    void ensure_group(const std::string& name) override {
        // A name is kept once, in the order first seen.
        if (std::find(groups_.begin(), groups_.end(), name) == groups_.end()) groups_.push_back(name);
    }
    bool append_outline(const Json& points, long long class_index, const std::string& name,
                        const std::string& group) override {
        // A rejected outline leaves the batch untouched, and false lets the caller count it as
        // skipped.
        std::optional<Json> outline = checked_import_outline(points);
        if (!outline) return false;
        shapes_.push_back(imported_shape(std::move(*outline), class_index, label_class(class_index),
                                         name, group, Json::array()));
        // Must be pushed together with the shape: commit() reads both lists by the same index.
        rasterise_.push_back(true);
        return true;
    }
    long long add_mask_shapes(const MaskPatch& mask, long long class_index, const std::string& name,
                              const std::string& group) override {
        // The colour is looked up now, from the document or the gathered classes, since the class
        // may not be in the document yet.
        const MaskShapeProperties properties{Json(class_color(class_index)), name, group, class_index};
        std::vector<ShapeRecord> records = mask_shape_records(mask, properties);
        // These come with their pixel lists; only outlines are rasterised when committing.
        for (ShapeRecord& record : records) {
            shapes_.push_back(std::move(record));
            rasterise_.push_back(false);
        }
        // One mask can yield several shapes or none, so the caller gets their number and not a yes
        // or no.
        return static_cast<long long>(records.size());
    }

    // Classes first (identifiers drawn together), then the removal, the group and the shapes.
    void commit() {
        // Works through what was gathered and empties the class and shape lists. The class count
        // taken at construction is not renewed, so a batch serves one import and is not filled
        // again afterwards.
        DocumentCommandService& commands = app_._ensure_document_commands();
        if (!added_classes_.empty()) {
            std::vector<std::string> ids = uuid4s(added_classes_.size());
            // Read before the class list is taken away, and passed back with the new list so that
            // the active class stays the same; null stands for none.
            const std::optional<long long> active = app_.active_class_index();
            // The live list is taken over and given back longer: the command stores it at once,
            // and copying a list of many classes is most of an import's time.
            Json classes = std::move(app_.label_classes());
            // A list that isn't an array would make the array access below throw.
            if (!classes.is_array()) classes = Json::array();
            auto& list = classes.get_ref<Json::array_t&>();
            list.reserve(list.size() + added_classes_.size());
            for (std::size_t i = 0; i < added_classes_.size(); ++i) {
                // Appending in gathered order makes the indices handed out earlier come true: the
                // first added class lands right behind the existing ones.
                added_classes_[i]["id"] = std::move(ids[i]);
                list.push_back(std::move(added_classes_[i]));
            }
            added_classes_.clear();
            // Until this call returns the list to the document, the live class list is the
            // moved-from one, so nothing in between may read it.
            commands.set_label_classes(std::move(classes), active ? Json(*active) : Json(nullptr));
        }
        // Has to come before add_shapes, or it would remove the imported shapes too.
        if (replace_) commands.set_shapes({});
        for (const std::string& group : groups_) app_._ensure_import_group(group);
        // An import without usable shapes still leaves its classes and groups in the document, and
        // its removal done.
        if (shapes_.empty()) return;
        // Each index belongs to one chunk, so threads write to different shapes. The flags are
        // only read here: std::vector<bool> packs them into shared words, so writing neighbours
        // from two threads would race.
        parallel_for(shapes_.size(), SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                if (rasterise_[i]) app_._refresh_polygon_pixels(shapes_[i]);
            }
        });
        // One command for all shapes, after the pixel lists are filled.
        commands.add_shapes(std::move(shapes_));
        shapes_.clear();
    }

private:
    std::size_t class_count() const { return existing_classes_ + added_classes_.size(); }

    // Reads the document's classes and the gathered ones as one list. With 3 existing and 2
    // gathered, index 2 is in the document, 3 and 4 are the gathered ones, and 5 or -1 give the
    // null record. The reference may dangle once another class is gathered, as the list can move.
    const Json& label_class(long long index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= class_count()) return null_class_;
        const auto position = static_cast<std::size_t>(index);
        return position < existing_classes_ ? app_.label_classes()[position]
                                            : added_classes_[position - existing_classes_];
    }

    // Case-folded names to class indices; the first class of a name wins, as a search from the
    // start finds it.
    ClassNameIndex& class_positions() {
        // Built on first use, so an import that names no class never pays for it. Later names are
        // entered by the ensure methods.
        if (!positions_) {
            positions_.emplace();
            const Json& classes = app_.label_classes();
            positions_->reserve(classes.size());
            for (std::size_t i = 0; i < classes.size(); ++i) {
                // A repeated name is not stored again but still counts as a position, so the
                // stored values remain true indices into the class list.
                positions_->try_emplace(casefold(str_of(member(classes[i], "name"))),
                                        static_cast<long long>(i));
            }
        }
        return *positions_;
    }

    OstrealApp& app_;
    // Also the boundary between the two lists in label_class().
    const std::size_t existing_classes_;
    // Records without an identifier; commit() draws those together.
    Json added_classes_ = Json::array();
    // Returned by reference for an index out of range, so it has to live as long as the batch.
    const Json null_class_;
    std::optional<ClassNameIndex> positions_;
    bool replace_ = false;
    std::vector<std::string> groups_;
    std::vector<ShapeRecord> shapes_;
    std::vector<bool> rasterise_;  // per shape: an outline, whose pixel list is still to fill
};

// Watches the document from the moment a file's reading starts.
std::shared_ptr<DocumentChangeWatch> watching_document(OstrealApp& app) {
    // Shared ownership because the success callback holds the watch and a std::function must be
    // copyable.
    return std::make_shared<DocumentChangeWatch>(app._ensure_event_bus(), app.image_generation);
}

// An import read from the document as it was must not land on a changed one: says so instead.
bool changed_meanwhile(OstrealApp& app, const DocumentChangeWatch& watch, const std::string& title) {
    if (!watch.changed(app.image_generation)) return false;
    app.prompts().show_warning(title, "The document changed while the file was being read, so "
                                      "nothing was imported. Import the file again.");
    return true;
}

// An exception_ptr can't be read directly; throwing it again is the way to its message. What does
// not derive from std::exception gets a fixed text.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error.";
    }
}

}  // namespace

cv::Size DatasetIOMixin::_image_size_for_export(std::string_view format) const {
    const std::optional<cv::Size> size = self().image_size();
    if (!size) throw ValueError(fmt::format("Load an image before exporting {} annotations.", format));
    return *size;
}

std::pair<Json, std::vector<std::string>> DatasetIOMixin::build_coco_dataset(
    const std::optional<std::vector<Json>>& shapes) {
    OstrealApp& app = self();
    const cv::Size size = _image_size_for_export("COCO");
    ExportArtifact artifact = InterchangeService::export_(
        "coco", captured_with(app, shapes), size.width, size.height, app._current_image_filename());
    std::vector<std::string> skipped;
    // The names of shapes left out travel in the artifact's metadata; they become the second half
    // of the result, so the caller can report them.
    for (const Json& name : artifact.metadata.at("skipped")) skipped.push_back(name.get<std::string>());
    return {std::get<Json>(std::move(artifact.content)), std::move(skipped)};
}

YoloLabels DatasetIOMixin::build_yolo_segmentation(const std::optional<std::vector<Json>>& shapes) {
    OstrealApp& app = self();
    const cv::Size size = _image_size_for_export("YOLO");
    const AnnotationState state = captured_with(app, shapes);
    // The qualification is needed: inside the class the bare name finds this method, which hides
    // the free function.
    return quorrin::build_yolo_segmentation(state.shapes, state.label_classes, size.width,
                                            size.height);
}

std::filesystem::path DatasetIOMixin::_write_yolo_metadata(const std::filesystem::path& label_path,
                                                           const std::vector<std::string>& names) {
    return write_yolo_metadata(label_path, names);
}

std::vector<std::string> DatasetIOMixin::_read_yolo_class_names(const std::filesystem::path& label_path) {
    return read_yolo_class_names(label_path);
}

Json DatasetIOMixin::_select_coco_image(const Json& data) {
    OstrealApp& app = self();
    const std::optional<cv::Size> size = app.image_size();
    // Both stay empty when no image is loaded, and the choice then has no size to go by.
    std::optional<long long> width;
    std::optional<long long> height;
    if (size) {
        width = size->width;
        height = size->height;
    }
    // Inside a workspace the image file is the managed copy "<id>.png": the source's own name
    // is what a dataset made elsewhere refers to.
    return select_coco_image(data, app._current_image_filename(), width, height,
                             app.image_original_name);
}

cv::Mat DatasetIOMixin::_decode_coco_rle(const Json& segmentation) {
    return decode_coco_rle(segmentation);
}

// Three answers in one: true replaces, false appends, and no value means the user cancelled and
// the caller must stop. Without shapes there is nothing to replace, so it appends without asking.
std::optional<bool> DatasetIOMixin::ask_replace(const std::string& title) {
    OstrealApp& app = self();
    if (app.polygons().empty()) return false;
    switch (app.prompts().ask_yes_no_cancel(title,
                                            "Replace existing annotations?\n\nYes = Replace, No = Append")) {
        case YesNoCancel::yes: return true;
        case YesNoCancel::no: return false;
        case YesNoCancel::cancel: break;
    }
    return std::nullopt;
}

void DatasetIOMixin::show_import_result(const std::string& title, const std::string& failure_lead,
                                        const std::function<ImportCounts()>& apply,
                                        const std::string& unit) {
    OstrealApp& app = self();
    ImportCounts counts;
    // Turns ValueError and TypeError into an error message; other exceptions pass on to the
    // caller. When apply goes through restoring_document, the document is already back in its old
    // state by the time the message shows.
    try {
        counts = apply();
    } catch (const ValueError& error) {
        app.prompts().show_error(title, failure_lead + "\n" + error.what());
        return;
    } catch (const TypeError& error) {
        app.prompts().show_error(title, failure_lead + "\n" + error.what());
        return;
    }
    app.prompts().show_info(title, "Imported " + std::to_string(counts.imported) +
                                       " shape(s). Skipped " + std::to_string(counts.skipped) +
                                       " invalid " + unit + "(s).");
}

bool DatasetIOMixin::import_coco_annotations() {
    // True means that the background task was started, not that anything was imported; the outcome
    // reaches the user through the callbacks. All questions are asked first, so a cancelled dialog
    // starts no task.
    OstrealApp& app = self();
    if (app.cv_image.empty()) {
        app.prompts().show_info(COCO_TITLE, "Load the referenced image first.");
        return false;
    }
    const std::optional<std::filesystem::path> path = app.prompts().ask_open_filename(
        "Import COCO Instance Segmentation", {{"COCO JSON", {"*.json"}}, {"All Files", {"*.*"}}});
    if (!path || path->empty()) return false;
    const std::optional<bool> replace = ask_replace(COCO_TITLE);
    if (!replace) return false;

    const std::filesystem::path file = *path;
    // The worker captures just the path and touches nothing of the application, as the document
    // may be edited while it runs.
    BackgroundWorker worker = [file](const CancellationToken& token, const ReportProgress& report) {
        report(0, 2, "Reading COCO annotations...");
        const std::string bytes = read_file_bytes(file);
        token.raise_if_cancelled();
        // std::any needs a copyable value; the shared pointer makes such a copy cheap where
        // copying the parsed tree would not be.
        auto root = std::make_shared<const Json>(parse_json(bytes));
        token.raise_if_cancelled();
        // Thrown in the worker, this reaches the user through on_error, with the same lead as a
        // failed import.
        if (!root->is_object()) throw ValueError("The COCO root must be a JSON object.");
        report(2, 2, "COCO annotations parsed.");
        return std::any(std::move(root));
    };
    const std::string lead = "Could not import COCO annotations:";
    BackgroundTaskOptions options;
    // The watch is made while this callback is built, before the task starts, so a change during
    // the whole reading is noticed. The application is held by reference and has to outlive the
    // task.
    options.on_success = [&app, replace = *replace, lead,
                          watch = watching_document(app)](const std::any& result) {
        if (changed_meanwhile(app, *watch, COCO_TITLE)) return;
        // The type must match what the worker stored, const included, or any_cast throws.
        const auto root = std::any_cast<std::shared_ptr<const Json>>(result);
        app.show_import_result(COCO_TITLE, lead,
                               [&] { return app.load_coco_data(*root, replace); }, "annotation");
    };
    // Covers failures while reading and parsing; those of applying the data are shown by
    // show_import_result.
    options.on_error = [&app, lead](const std::exception_ptr& error) {
        app.prompts().show_error(COCO_TITLE, lead + "\n" + error_text(error));
    };
    options.on_cancelled = [&app] {
        app.prompts().show_info(COCO_TITLE, "COCO import was cancelled safely.");
    };
    app._ensure_controllers().tasks.start(COCO_TITLE, std::move(worker), std::move(options));
    return true;
}

bool DatasetIOMixin::import_yolo_segmentation() {
    OstrealApp& app = self();
    if (app.cv_image.empty()) {
        app.prompts().show_info(YOLO_TITLE, "Load the referenced image first.");
        return false;
    }
    const std::optional<std::filesystem::path> path = app.prompts().ask_open_filename(
        "Import YOLO Segmentation Labels", {{"YOLO Label", {"*.txt"}}, {"All Files", {"*.*"}}});
    if (!path || path->empty()) return false;
    const std::optional<bool> replace = ask_replace(YOLO_TITLE);
    if (!replace) return false;

    const std::filesystem::path file = *path;
    // The size is copied for the worker, which scales with it away from the live image. If another
    // image is loaded meanwhile, the watch's check of the image generation keeps the result from
    // being applied.
    const double width = app.cv_image.cols;
    const double height = app.cv_image.rows;
    BackgroundWorker worker = [file, width, height](const CancellationToken& token,
                                                    const ReportProgress& report) {
        report(0, 3, "Reading YOLO metadata...");
        // The names are needed by the parse below, so they are read before the label lines.
        std::vector<std::string> names = read_yolo_class_names(file);
        token.raise_if_cancelled();
        report(1, 3, "Reading YOLO labels...");
        const std::vector<std::string> lines = read_yolo_label_lines(file);
        token.raise_if_cancelled();
        report(2, 3, "Parsing YOLO labels...");
        auto parsed = std::make_shared<const ParsedYolo>(parse_yolo(lines, width, height, names));
        token.raise_if_cancelled();
        report(3, 3, "YOLO labels parsed.");
        return std::any(std::move(parsed));
    };
    const std::string lead = "Could not import YOLO labels:";
    BackgroundTaskOptions options;
    // Same order as for COCO: check the watch first, then apply. The parsed rows are shared, not
    // copied.
    options.on_success = [&app, replace = *replace, lead,
                          watch = watching_document(app)](const std::any& result) {
        if (changed_meanwhile(app, *watch, YOLO_TITLE)) return;
        const auto parsed = std::any_cast<std::shared_ptr<const ParsedYolo>>(result);
        app.show_import_result(YOLO_TITLE, lead,
                               [&] { return app._apply_yolo_parse_result(*parsed, replace); }, "row");
    };
    options.on_error = [&app, lead](const std::exception_ptr& error) {
        app.prompts().show_error(YOLO_TITLE, lead + "\n" + error_text(error));
    };
    options.on_cancelled = [&app] {
        app.prompts().show_info(YOLO_TITLE, "YOLO import was cancelled safely.");
    };
    app._ensure_controllers().tasks.start(YOLO_TITLE, std::move(worker), std::move(options));
    return true;
}

// Runs apply and returns its counts. If it throws, the document captured beforehand is put back
// and the same exception goes on, so a half-done import does not remain. Everything that changes
// the document during an import belongs inside apply.
template <class Apply>
ImportCounts DatasetIOMixin::restoring_document(Apply&& apply) {
    OstrealApp& app = self();
    // The live shapes keep their pixel lists, so putting them back needs no rasterising.
    std::vector<ShapeRecord> shapes = app.polygons();
    AnnotationState state = app._capture_annotation_state();
    // The active class and the unsaved flag are kept separately, as the replacement below takes
    // them as fields of their own.
    const std::optional<long long> active = app.active_class_index();
    const bool dirty = app.unsaved_changes();
    try {
        return apply();
    } catch (...) {
        DocumentReplacement replacement;
        replacement.shapes = std::move(shapes);
        replacement.visibility = Json(state.visibility);
        replacement.groups = std::move(state.groups);
        replacement.layer_order = std::move(state.layer_order);
        // Needed even when no class was added: commit() takes the live list away before giving it
        // back, and a failure in between would leave the document without it.
        replacement.label_classes = std::move(state.label_classes);
        replacement.active_class_index = active ? Json(*active) : Json(nullptr);
        replacement.calibration = std::move(state.calibration);
        replacement.extensions = std::move(state.extensions);
        // Without this, a failed import could leave a document marked as changed that was not.
        replacement.dirty = dirty;
        app._ensure_document_commands().replace_document(std::move(replacement));
        // After the replacement, because the mask has to be worked out from the restored shapes.
        app.rebuild_used_mask();
        throw;
    }
}

ImportCounts DatasetIOMixin::load_coco_data(const Json& data, bool replace) {
    OstrealApp& app = self();
    // The checks down to the root check run before the snapshot: they change nothing, so a failure
    // there needs no restoring.
    ensure_document_writable(app);
    const std::optional<cv::Size> size = app.image_size();
    if (!size) throw ValueError("Load the referenced image before importing COCO annotations.");
    check_coco_import_root(data);
    const CocoImageInfo image{app._current_image_filename(), app.image_original_name,
                              size->width, size->height};
    const ImportCounts counts = restoring_document([&] {
        ImportBatch batch(app);
        // Only gathers into the batch; the document first changes in commit(). The finishing step
        // is inside the guarded part too, so its failure also brings the old document back.
        const ImportCounts result = apply_coco_import(data, image, replace, batch);
        batch.commit();
        _finish_dataset_import("Imported COCO annotations");
        return result;
    });
    return counts;
}

ImportCounts DatasetIOMixin::_apply_yolo_parse_result(const ParsedYolo& parsed, bool replace) {
    OstrealApp& app = self();
    ensure_document_writable(app);
    return restoring_document([&] {
        ImportBatch batch(app);
        // Maps the file's class numbers to document indices: if the file's class 0 is the
        // document's class 5, classes[0] is 5. Names that no row uses are added as classes too.
        const std::vector<long long> classes = batch.ensure_classes(parsed.class_names);
        if (replace) batch.remove_all_shapes();
        const std::string group(YOLO_IMPORT_GROUP);
        batch.ensure_group(group);
        // Starts from the rows the parser already skipped, so the total reported covers both
        // stages.
        ImportCounts counts{0, parsed.skipped};
        std::vector<long long> per_class(parsed.class_names.size(), 0);
        for (const YoloRow& row : parsed.rows) {
            // Used as an index without a check: a row's class number must lie within class_names.
            const auto number = static_cast<std::size_t>(row.class_number);
            // Counted before the outline is checked, so a rejected row uses up its number: if the
            // second of three "cat" rows fails, the shapes are cat_1 and cat_3.
            const long long count = ++per_class[number];
            Json points = Json::array();
            for (const cv::Point2d& point : row.points) points.push_back(Json::array({point.x, point.y}));
            const std::string name = parsed.class_names[number] + "_" + std::to_string(count);
            if (batch.append_outline(points, classes[number], name, group)) {
                ++counts.imported;
            } else {
                ++counts.skipped;
            }
        }
        batch.commit();
        _finish_dataset_import("Imported YOLO segmentation labels");
        return counts;
    });
}

ImportCounts DatasetIOMixin::load_yolo_lines(const std::vector<std::string>& lines,
                                             const std::optional<std::vector<std::string>>& class_names,
                                             bool replace) {
    OstrealApp& app = self();
    const std::optional<cv::Size> size = app.image_size();
    if (!size) throw ValueError("Load the referenced image before importing YOLO labels.");
    // Parses at once on the calling thread and shares the rest with the interactive import. It
    // shows no messages: errors reach the caller as exceptions.
    return _apply_yolo_parse_result(parse_yolo(lines, size->width, size->height, class_names), replace);
}

long long DatasetIOMixin::_ensure_dataset_class(const Json& name, const Json& color) {
    OstrealApp& app = self();
    const std::string text = dataset_class_name(name);
    const std::string folded = casefold(text);
    const Json& classes = app.label_classes();
    // Compares trimmed and case-folded names from the start, so the first match wins, as in
    // ImportBatch. This one scans the whole list and issues a command per new class, which suits
    // single additions rather than large imports.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (casefold(str_of(member(classes[i], "name"))) == folded) return static_cast<long long>(i);
    }
    return app._ensure_document_commands().add_label_class(dataset_class_record(text, color, classes.size()));
}

std::string DatasetIOMixin::_dataset_color(const Json& value, const std::string& fallback) {
    return dataset_color(value, fallback);
}

std::string DatasetIOMixin::_ensure_import_group(const std::string& name) {
    OstrealApp& app = self();
    // An existing group is left alone, so its settings are not touched by the import.
    if (!app.group_meta().contains(name)) app._ensure_document_commands().update_group(name);
    return name;
}

bool DatasetIOMixin::_append_imported_polygon(const Json& points, long long class_index,
                                              const std::string& name, const std::string& group,
                                              const Json& holes) {
    OstrealApp& app = self();
    std::optional<Json> outline = checked_import_outline(points);
    if (!outline) return false;
    const Json& classes = app.label_classes();
    // Static so that the reference below can bind to it; an index outside the list then gives a
    // shape with the default colour.
    static const Json no_class;
    const Json& label_class = class_index >= 0 && static_cast<std::size_t>(class_index) < classes.size()
                                  ? classes[static_cast<std::size_t>(class_index)]
                                  : no_class;
    ShapeRecord record = imported_shape(std::move(*outline), class_index, label_class, name, group, holes);
    // Must come before add_shape, which takes the record over: the shape enters the document with
    // its pixel list filled.
    app._refresh_polygon_pixels(record);
    app._ensure_document_commands().add_shape(std::move(record));
    return true;
}

// Call after the shapes are in the document: the mask, the history entry, the name and colour
// seeds, the lists and the overlay are brought in line with it here. Commands alone don't do all
// of this, so an import that leaves it out would show old content.
void DatasetIOMixin::_finish_dataset_import(const std::string& description) {
    OstrealApp& app = self();
    app.rebuild_used_mask();
    app.history.log_action(description, app.polygons());
    app.set_unsaved_changes(true);
    app._reseed_naming_and_colors();
    app.refresh_classes_list();
    app.update_polygon_listbox();
    app.draw_overlay();
}

}  // namespace quorrin
