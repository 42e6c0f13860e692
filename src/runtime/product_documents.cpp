/*
 * Finds a product document by its short name and reads its text, searching a list of root folders
 * that depends on whether the program runs from its installed place. Reading goes through the
 * lookup, which builds the roots afresh on each call and takes the first one holding a regular
 * file. A name outside the table is an error for lookups but only a default title for the viewer.
 */
#include "runtime/product_documents.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/utf8_text.h"
#include "annotation_core/json/json_files.h"
#include "runtime/resource_folder.h"

// Fixed by the build; the defaults only keep a build without them compiling.
#ifndef QUORRIN_INSTALL_BINDIR
#define QUORRIN_INSTALL_BINDIR "/usr/local/bin"
#endif
#ifndef QUORRIN_INSTALL_DATADIR
#define QUORRIN_INSTALL_DATADIR "/usr/local/share/quorrin-studio"
#endif
#ifndef QUORRIN_SOURCE_RESOURCES
// An empty value means there is no source tree to search, and document_roots then leaves that root
// out.
#define QUORRIN_SOURCE_RESOURCES ""
#endif

namespace quorrin {

namespace fs = std::filesystem;

namespace {

const ProductDocument* find_document(std::string_view name) {
    const auto found = std::find_if(DOCUMENTS.begin(), DOCUMENTS.end(),
                                    [name](const ProductDocument& d) { return d.name == name; });
    // The pointer leads into the constant table, so it stays valid for the whole run.
    return found == DOCUMENTS.end() ? nullptr : &*found;
}

// Absolute with links resolved as far as the path exists; as given when even that fails.
fs::path resolved(const fs::path& folder) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    return ec ? folder : result;
}

}  // namespace

std::string_view product_document_title(std::string_view name) {
    const ProductDocument* document = find_document(name);
    return document ? document->title : UNKNOWN_DOCUMENT_TITLE;
}

ProgramFolders ProgramFolders::current() {
    return {resource_folder(), QUORRIN_INSTALL_BINDIR, QUORRIN_INSTALL_DATADIR,
            QUORRIN_SOURCE_RESOURCES};
}

bool running_as_installed(const ProgramFolders& folders) {
    // An unknown folder counts as not installed; otherwise two empty paths could pass for a match.
    if (folders.executable_folder.empty() || folders.install_bin_folder.empty()) return false;
    return resolved(folders.executable_folder) == resolved(folders.install_bin_folder);
}

std::vector<fs::path> document_roots(const ProgramFolders& folders) {
    std::vector<fs::path> candidates;
    if (running_as_installed(folders)) {
        candidates.push_back(resolved(folders.executable_folder));
        // Added as configured, without resolving links, and after the executable's folder, so a
        // document beside the program wins.
        if (!folders.install_data_folder.empty()) candidates.push_back(folders.install_data_folder);
    }
    if (!folders.source_resources_folder.empty()) {
        candidates.push_back(resolved(folders.source_resources_folder));
    }
    std::vector<fs::path> roots;
    for (fs::path& candidate : candidates) {
        // A linear search keeps the search order and is cheap, as there are at most three
        // candidates.
        if (std::find(roots.begin(), roots.end(), candidate) == roots.end()) {
            roots.push_back(std::move(candidate));
        }
    }
    return roots;
}

std::optional<fs::path> resolve_product_document(std::string_view name,
                                                 const ProgramFolders& folders) {
    const ProductDocument* document = find_document(name);
    if (!document) throw ValueError(fmt::format("Unknown product document: {}", name));
    for (const fs::path& root : document_roots(folders)) {
        fs::path candidate = root / fs::path(document->relative_path);
        // The error is ignored on purpose: a root that is missing or cannot be examined counts as
        // not having the document, and the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

ProductDocumentText read_product_document(std::string_view name, const ProgramFolders& folders) {
    std::optional<fs::path> path = resolve_product_document(name, folders);
    if (!path) throw OsError("", fmt::format("The {} document is not installed", name));
    std::string text = read_file_bytes(*path);
    // The whole text is checked before it is returned, so a caller never receives a partly valid
    // document. The offset in the message counts bytes, not characters.
    if (const std::optional<std::size_t> bad = first_invalid_utf8(text)) {
        throw ValueError(fmt::format(
            "The {} document is not valid UTF-8 text (invalid byte at offset {} of {}).", name,
            *bad, path->string()));
    }
    return {std::move(*path), std::move(text)};
}

}  // namespace quorrin
