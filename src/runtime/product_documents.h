// The product documents (licence agreement, privacy notice, third-party notices): where the
// program finds them and how their text is read. Toolkit-free; the Help menu shows them.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct ProductDocument {
    std::string_view name;           // the name callers use ("license")
    std::string_view relative_path;  // below a document folder, "/" between names
    std::string_view title;          // the viewer's title
};

inline constexpr std::array<ProductDocument, 3> DOCUMENTS = {{
    {"license", "legal/EULA.md", "License Agreement"},
    {"privacy", "legal/PRIVACY.md", "Privacy Notice"},
    {"third_party", "legal/THIRD_PARTY_NOTICES.md", "Third-Party Notices"},
}};
// The viewer title of a name DOCUMENTS does not hold.
inline constexpr std::string_view UNKNOWN_DOCUMENT_TITLE = "Product Information";

// The viewer title of `name` (UNKNOWN_DOCUMENT_TITLE for an unknown name).
std::string_view product_document_title(std::string_view name);

// Where the program's folders are. The defaults describe the running program: its
// executable's folder, the installed data folder and the source tree's resources folder
// (all fixed at build time); tests give temporary folders instead.
struct ProgramFolders {
    std::filesystem::path executable_folder;  // empty: unknown
    std::filesystem::path install_bin_folder;
    std::filesystem::path install_data_folder;
    std::filesystem::path source_resources_folder;

    static ProgramFolders current();
};

// True when the executable runs from the folder it is installed to (a packaged build), as
// opposed to a build tree. Links are resolved on both sides before comparing.
bool running_as_installed(const ProgramFolders& folders = ProgramFolders::current());

// The folders searched for documents, in order, duplicates dropped (the first stays):
// when installed, the executable's folder (absolute, links resolved) and the installed data
// folder; always the source tree's resources folder (absolute, links resolved).
std::vector<std::filesystem::path> document_roots(
    const ProgramFolders& folders = ProgramFolders::current());

// The document's file in the first root that has it, or nothing. ValueError
// "Unknown product document: <name>" for a name DOCUMENTS does not hold.
std::optional<std::filesystem::path> resolve_product_document(
    std::string_view name, const ProgramFolders& folders = ProgramFolders::current());

struct ProductDocumentText {
    std::filesystem::path path;
    std::string text;  // the file's bytes, checked to be UTF-8
};

// Resolves and reads the document. ValueError for an unknown name and for a file that is not
// valid UTF-8; OsError "The <name> document is not installed" when no root has it, and with
// the path and the system's message when it cannot be read.
ProductDocumentText read_product_document(
    std::string_view name, const ProgramFolders& folders = ProgramFolders::current());

}  // namespace quorrin
