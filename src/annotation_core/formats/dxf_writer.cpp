/*
 * Writes a whole DXF file as text from a list of layers and a list of polylines. Objects refer to
 * one another by handle, often to ones that come later in the file, so text() first hands out all
 * the handles and only then writes the sections from HEADER to OBJECTS. All output goes through
 * one DxfOut as pairs of a group code line and a value line, and the helpers append to it in call
 * order, so the order of the calls is the order of the file. save() builds the full text before it
 * writes the path.
 */
#include "annotation_core/formats/dxf_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "annotation_core/json/json_files.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {
namespace {

// Group code and value lines.
class DxfOut {
public:
    // The code is padded to three places (0 becomes two spaces and "0"). The value fills exactly
    // one line, so a line break inside it would shift every pair after it.
    void tag(int code, std::string_view value) {
        text_ += fmt::format("{:>3}\n", code);
        text_ += value;
        text_ += '\n';
    }
    void integer(int code, long long value) { tag(code, std::to_string(value)); }
    // to_chars gives the shortest digits that read back as the same double and ignores the locale,
    // so the decimal sign stays a point. 5.0 comes out as "5" and is written "5.0"; 0.25 or 1e+30
    // already carry a point or an exponent. The 32 bytes hold any double in this form.
    void real(int code, double value) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
        // A real always carries a decimal point, as DXF readers expect of float codes.
        if (digits.find_first_of(".eEn") == std::string_view::npos) {
            tag(code, std::string(digits) + ".0");
        } else {
            tag(code, digits);
        }
    }
    // Handles are written as upper-case hexadecimal without a prefix: 30 becomes "1E".
    void handle(int code, unsigned value) { tag(code, fmt::format("{:X}", value)); }
    // The coordinates of one point lie ten codes apart: code 10 writes x as 10, y as 20 and z as
    // 30.
    void point(int code, double x, double y, double z) {
        real(code, x);
        real(code + 10, y);
        real(code + 20, z);
    }
    void reactors(unsigned owner) {
        tag(102, "{ACAD_REACTORS");
        handle(330, owner);
        tag(102, "}");
    }
    void begin_section(std::string_view name) {
        tag(0, "SECTION");
        tag(2, name);
    }
    void end_section() { tag(0, "ENDSEC"); }
    // Moves the text out, so it has to be the last call on the object.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Handles of every object the drawing holds, handed out in writing order.
struct Handles {
    // Numbering starts at 1 because 0 is written where an object has no owner.
    unsigned next = 1;
    unsigned take() { return next++; }
};

struct TableHandles {
    unsigned vport, ltype, layer, style, view, ucs, appid, dimstyle, block_record;
};

// One symbol table of the TABLES section: the constructor writes its head, each record
// starts with the table's name as its type and the table as its owner, and end() closes it.
class SymbolTable {
public:
    // The record count goes into the head, before any record exists, so the caller must pass
    // exactly the number of records it will write. The name is held as a view and has to outlive
    // the table.
    SymbolTable(DxfOut& out, std::string_view name, unsigned handle, long long count)
        : out_(out), name_(name), handle_(handle) {
        out_.tag(0, "TABLE");
        out_.tag(2, name_);
        out_.handle(5, handle_);
        out_.handle(330, 0);
        out_.tag(100, "AcDbSymbolTable");
        out_.integer(70, count);
    }
    // Leaves the record open: the caller's next tags belong to it until the next code 0.
    void record(unsigned handle, std::string_view subclass, int handle_code = 5) {
        out_.tag(0, name_);
        out_.handle(handle_code, handle);
        out_.handle(330, handle_);
        out_.tag(100, "AcDbSymbolTableRecord");
        out_.tag(100, subclass);
    }
    // A record that goes on with its name and standard flags (70 = 0).
    void named_record(unsigned handle, std::string_view subclass, std::string_view name,
                      int handle_code = 5) {
        record(handle, subclass, handle_code);
        out_.tag(2, name);
        out_.integer(70, 0);
    }
    void end() { out_.tag(0, "ENDTAB"); }

private:
    DxfOut& out_;
    std::string_view name_;
    unsigned handle_;
};

void write_vport(DxfOut& out, unsigned table, unsigned handle) {
    SymbolTable vports(out, "VPORT", table, 1);
    vports.named_record(handle, "AcDbViewportTableRecord", "*Active");
    out.real(10, 0.0);
    out.real(20, 0.0);
    out.real(11, 1.0);
    out.real(21, 1.0);
    out.real(12, 0.0);
    out.real(22, 0.0);
    out.real(13, 0.0);
    out.real(23, 0.0);
    out.real(14, 0.5);
    out.real(24, 0.5);
    out.real(15, 0.5);
    out.real(25, 0.5);
    out.point(16, 0.0, 0.0, 1.0);
    out.point(17, 0.0, 0.0, 0.0);
    out.real(40, 1000.0);
    out.real(41, 1.34);
    out.real(42, 50.0);
    out.real(43, 0.0);
    out.real(44, 0.0);
    out.real(50, 0.0);
    out.real(51, 0.0);
    out.integer(71, 0);
    out.integer(72, 1000);
    out.integer(73, 1);
    out.integer(74, 3);
    out.integer(75, 0);
    out.integer(76, 0);
    out.integer(77, 0);
    out.integer(78, 0);
    out.integer(281, 0);
    out.integer(65, 1);
    out.point(110, 0.0, 0.0, 0.0);
    out.point(111, 1.0, 0.0, 0.0);
    out.point(112, 0.0, 1.0, 0.0);
    out.integer(79, 0);
    out.real(146, 0.0);
    vports.end();
}

void write_ltypes(DxfOut& out, unsigned table, const std::array<unsigned, 3>& handles) {
    SymbolTable ltypes(out, "LTYPE", table, 3);
    const std::array<std::pair<std::string_view, std::string_view>, 3> types = {
        std::pair{"ByBlock", ""}, std::pair{"ByLayer", ""}, std::pair{"Continuous", "Solid line"}};
    for (std::size_t i = 0; i < types.size(); ++i) {
        ltypes.named_record(handles[i], "AcDbLinetypeTableRecord", types[i].first);
        out.tag(3, types[i].second);
        out.integer(72, 65);
        out.integer(73, 0);
        out.real(40, 0.0);
    }
    ltypes.end();
}

// Names and handles run in parallel, so `handles` needs at least one entry for each layer.
void write_layers(DxfOut& out, unsigned table, const std::vector<std::string>& layers,
                  const std::vector<unsigned>& handles) {
    SymbolTable layer_table(out, "LAYER", table, static_cast<long long>(layers.size()));
    for (std::size_t i = 0; i < layers.size(); ++i) {
        layer_table.named_record(handles[i], "AcDbLayerTableRecord", layers[i]);
        out.integer(62, 7);
        // Refers by name to the record that write_ltypes puts in the LTYPE table.
        out.tag(6, "Continuous");
        // Defpoints is never plotted.
        if (casefold(layers[i]) == "defpoints") out.integer(290, 0);
        out.integer(370, -3);
    }
    layer_table.end();
}

void write_style(DxfOut& out, unsigned table, unsigned handle) {
    SymbolTable styles(out, "STYLE", table, 1);
    styles.named_record(handle, "AcDbTextStyleTableRecord", "Standard");
    out.real(40, 0.0);
    out.real(41, 1.0);
    out.real(50, 0.0);
    out.integer(71, 0);
    out.real(42, 2.5);
    out.tag(3, "txt");
    out.tag(4, "");
    styles.end();
}

void write_empty_table(DxfOut& out, std::string_view name, unsigned table) {
    // The temporary lives to the end of the statement, so its constructor writes the head and
    // end() closes the table straight after.
    SymbolTable(out, name, table, 0).end();
}

void write_appid(DxfOut& out, unsigned table, unsigned handle) {
    SymbolTable appids(out, "APPID", table, 1);
    appids.named_record(handle, "AcDbRegAppTableRecord", "ACAD");
    appids.end();
}

void write_dimstyle(DxfOut& out, unsigned table, unsigned handle) {
    SymbolTable dimstyles(out, "DIMSTYLE", table, 1);
    // DIMSTYLE has an extra part in its table head, so these tags must come after the constructor
    // and before the first record.
    out.tag(100, "AcDbDimStyleTable");
    out.integer(71, 1);
    out.handle(340, handle);
    // A DIMSTYLE record carries its handle under code 105 instead of the usual 5.
    dimstyles.named_record(handle, "AcDbDimStyleTableRecord", "Standard", 105);
    dimstyles.end();
}

// The four objects that make up model space or paper space, written in three different sections
// and tied together by these handles.
struct SpaceHandles {
    unsigned record, block, end_block, layout;
};

void write_block_records(DxfOut& out, unsigned table, const SpaceHandles& model,
                         const SpaceHandles& paper) {
    SymbolTable records(out, "BLOCK_RECORD", table, 2);
    for (const auto& [name, space] : {std::pair{"*Model_Space", model}, std::pair{"*Paper_Space", paper}}) {
        records.record(space.record, "AcDbBlockTableRecord");
        out.tag(2, name);
        // The record points to its layout here, and write_layout points back with its last tag;
        // both must use the same SpaceHandles.
        out.handle(340, space.layout);
        out.integer(70, 0);
        out.integer(280, 1);
        out.integer(281, 0);
    }
    records.end();
}

// BLOCK and ENDBLK each have a handle of their own, and both name the block record as owner.
// Nothing is written between them: the polylines stand in the ENTITIES section instead and name
// the model space record as their owner.
void write_block(DxfOut& out, std::string_view name, const SpaceHandles& space, bool paper) {
    out.tag(0, "BLOCK");
    out.handle(5, space.block);
    out.handle(330, space.record);
    out.tag(100, "AcDbEntity");
    if (paper) out.integer(67, 1);
    out.tag(8, "0");
    out.tag(100, "AcDbBlockBegin");
    out.tag(2, name);
    out.integer(70, 0);
    out.point(10, 0.0, 0.0, 0.0);
    out.tag(3, name);
    out.tag(1, "");
    out.tag(0, "ENDBLK");
    out.handle(5, space.end_block);
    out.handle(330, space.record);
    out.tag(100, "AcDbEntity");
    if (paper) out.integer(67, 1);
    out.tag(8, "0");
    out.tag(100, "AcDbBlockEnd");
}

// An owner of 0 marks the root dictionary, which gets no reactors group. The entries are left to
// the caller, as pairs of code 3 (key) and 350 (handle) directly after this head.
void write_dictionary_head(DxfOut& out, unsigned handle, unsigned owner) {
    out.tag(0, "DICTIONARY");
    out.handle(5, handle);
    if (owner != 0) out.reactors(owner);
    out.handle(330, owner);
    out.tag(100, "AcDbDictionary");
    out.integer(281, 1);
}

// The same codes occur under both subclass markers with different meanings, so no tag may move
// across a marker: code 1 is empty under AcDbPlotSettings and the layout's name under AcDbLayout,
// and code 70 is 688 in the first and 1 in the second.
void write_layout(DxfOut& out, unsigned handle, unsigned dictionary, std::string_view name,
                  int tab_order, const SpaceHandles& space) {
    out.tag(0, "LAYOUT");
    out.handle(5, handle);
    out.reactors(dictionary);
    out.handle(330, dictionary);
    out.tag(100, "AcDbPlotSettings");
    out.tag(1, "");
    out.tag(2, "none_device");
    out.tag(4, "");
    out.tag(6, "");
    for (int code = 40; code <= 49; ++code) out.real(code, 0.0);
    out.real(140, 0.0);
    out.real(141, 0.0);
    out.real(142, 1.0);
    out.real(143, 1.0);
    out.integer(70, 688);
    out.integer(72, 0);
    out.integer(73, 0);
    out.integer(74, 5);
    out.tag(7, "");
    out.integer(75, 16);
    out.real(147, 1.0);
    out.integer(76, 0);
    out.integer(77, 2);
    out.integer(78, 300);
    out.real(148, 0.0);
    out.real(149, 0.0);
    out.tag(100, "AcDbLayout");
    out.tag(1, name);
    out.integer(70, 1);
    out.integer(71, tab_order);
    out.real(10, 0.0);
    out.real(20, 0.0);
    out.real(11, 420.0);
    out.real(21, 297.0);
    out.point(12, 0.0, 0.0, 0.0);
    out.point(14, 0.0, 0.0, 0.0);
    out.point(15, 0.0, 0.0, 0.0);
    out.real(146, 0.0);
    out.point(13, 0.0, 0.0, 0.0);
    out.point(16, 1.0, 0.0, 0.0);
    out.point(17, 0.0, 1.0, 0.0);
    out.integer(76, 0);
    // This second 330 is the link to the space's block record; the one before the first subclass
    // marker names the owning dictionary.
    out.handle(330, space.record);
}

}  // namespace

// Both layers are there from the start, since the blocks are put on layer "0"; dxf_layer_names
// reserves the same two names.
DxfDrawing::DxfDrawing() : layers_{"0", "Defpoints"} {}

// Compares case-folded names, so "WALLS" finds "Walls".
bool DxfDrawing::has_layer(std::string_view name) const {
    const std::string folded = casefold(name);
    return std::any_of(layers_.begin(), layers_.end(),
                       [&](const std::string& layer) { return casefold(layer) == folded; });
}

void DxfDrawing::add_layer(const std::string& name) {
    // The first spelling stays; a later one that differs only in case adds nothing.
    if (!has_layer(name)) layers_.push_back(name);
}

// Does not register the layer: the caller has to pass the name to add_layer as well, or the
// polyline names a layer that the LAYER table lacks.
void DxfDrawing::add_lwpolyline(const std::vector<std::pair<double, double>>& points, bool closed,
                                const std::string& layer) {
    polylines_.push_back(Polyline{points, closed, layer});
}

// Numbering starts afresh on each call, so an unchanged drawing gives the same text each time.
std::string DxfDrawing::text() const {
    Handles handles;
    // A braced list is evaluated from left to right, so the handles follow the member order: vport
    // gets 1 and block_record 9.
    const TableHandles tables{handles.take(), handles.take(), handles.take(),
                              handles.take(), handles.take(), handles.take(),
                              handles.take(), handles.take(), handles.take()};
    const unsigned vport = handles.take();
    const std::array<unsigned, 3> ltypes = {handles.take(), handles.take(), handles.take()};
    std::vector<unsigned> layer_handles;
    for (std::size_t i = 0; i < layers_.size(); ++i) layer_handles.push_back(handles.take());
    const unsigned style = handles.take();
    const unsigned appid = handles.take();
    const unsigned dimstyle = handles.take();
    const SpaceHandles model{handles.take(), handles.take(), handles.take(), handles.take()};
    const SpaceHandles paper{handles.take(), handles.take(), handles.take(), handles.take()};
    const unsigned root = handles.take();
    const unsigned group_dictionary = handles.take();
    const unsigned layout_dictionary = handles.take();
    // One handle for each polyline is set aside here, so that the header can state the next free
    // handle before any entity is written. With only the two starting layers the first entity gets
    // 30; three polylines then move next to 33.
    const unsigned first_entity = handles.next;
    handles.next += static_cast<unsigned>(polylines_.size());

    DxfOut out;
    out.begin_section("HEADER");
    out.tag(9, "$ACADVER");
    out.tag(1, "AC1024");
    out.tag(9, "$ACADMAINTVER");
    out.integer(70, 6);
    out.tag(9, "$DWGCODEPAGE");
    out.tag(3, "ANSI_1252");
    out.tag(9, "$INSUNITS");
    out.integer(70, 0);
    out.tag(9, "$HANDSEED");
    // The seed has to lie above every handle in the file, so all handles must be taken before this
    // line. In the example above it is written as "21", hexadecimal for 33.
    out.handle(5, handles.next);
    out.end_section();

    out.begin_section("CLASSES");
    out.tag(0, "CLASS");
    out.tag(1, "LAYOUT");
    out.tag(2, "AcDbLayout");
    out.tag(3, "ObjectDBX Classes");
    out.integer(90, 0);
    out.integer(91, 2);
    out.integer(280, 0);
    out.integer(281, 0);
    out.end_section();

    out.begin_section("TABLES");
    write_vport(out, tables.vport, vport);
    write_ltypes(out, tables.ltype, ltypes);
    write_layers(out, tables.layer, layers_, layer_handles);
    write_style(out, tables.style, style);
    write_empty_table(out, "VIEW", tables.view);
    write_empty_table(out, "UCS", tables.ucs);
    write_appid(out, tables.appid, appid);
    write_dimstyle(out, tables.dimstyle, dimstyle);
    write_block_records(out, tables.block_record, model, paper);
    out.end_section();

    out.begin_section("BLOCKS");
    write_block(out, "*Model_Space", model, false);
    write_block(out, "*Paper_Space", paper, true);
    out.end_section();

    out.begin_section("ENTITIES");
    // Counts through the range set aside above, one handle a polyline; an entity that took more
    // would run into the seed.
    unsigned entity = first_entity;
    for (const Polyline& polyline : polylines_) {
        out.tag(0, "LWPOLYLINE");
        out.handle(5, entity++);
        out.handle(330, model.record);
        out.tag(100, "AcDbEntity");
        out.tag(8, polyline.layer);
        out.tag(100, "AcDbPolyline");
        // The count has to equal the number of 10 and 20 pairs that follow.
        out.integer(90, static_cast<long long>(polyline.points.size()));
        // Closing is a flag, so the first point need not be repeated at the end.
        out.integer(70, polyline.closed ? 1 : 0);
        out.real(43, 0.0);
        for (const auto& [x, y] : polyline.points) {
            out.real(10, x);
            out.real(20, y);
        }
    }
    out.end_section();

    out.begin_section("OBJECTS");
    // The root dictionary comes first in OBJECTS, where DXF readers expect it, and leads to the
    // other two.
    write_dictionary_head(out, root, 0);
    out.tag(3, "ACAD_GROUP");
    out.handle(350, group_dictionary);
    out.tag(3, "ACAD_LAYOUT");
    out.handle(350, layout_dictionary);
    // The group dictionary stays empty: the next head starts a new object at once.
    write_dictionary_head(out, group_dictionary, root);
    write_dictionary_head(out, layout_dictionary, root);
    // These keys repeat the names passed to write_layout below, and each handle must be that of
    // the layout so named.
    out.tag(3, "Layout1");
    out.handle(350, paper.layout);
    out.tag(3, "Model");
    out.handle(350, model.layout);
    write_layout(out, model.layout, layout_dictionary, "Model", 0, model);
    write_layout(out, paper.layout, layout_dictionary, "Layout1", 1, paper);
    out.end_section();
    out.tag(0, "EOF");
    return out.take();
}

void DxfDrawing::save(const std::filesystem::path& path) const { atomic_write_bytes(path, text()); }

}  // namespace quorrin
