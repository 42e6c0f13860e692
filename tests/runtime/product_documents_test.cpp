// Where the product documents are found and how their text is read, over temporary folders
// standing in for the executable's, the installed data and the source tree's.
#include "runtime/product_documents.h"

#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Binary mode writes the bytes unchanged, which the badly encoded case needs. The stream is a
// temporary that closes at the end of the statement, so the content can be read as soon as this
// returns.
void document_write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ProductDocuments : public ::testing::Test {
protected:
    // The member initialisers below have run by now, so the paths are set and only the folders
    // remain to be made.
    ProductDocuments() {
        for (const fs::path& folder : {bin, data, source}) fs::create_directories(folder);
        // The executable is reached through a link, as a packaged launcher may be.
        fs::create_directory_symlink(bin, dir / "bin-link");
        installed = {dir / "bin-link", bin, data, source};
        // Differs from the installed set in its first folder alone, which is never created and
        // does not resolve to bin.
        from_build = {dir / "build", bin, data, source};
    }
    ~ProductDocuments() override { fs::remove_all(dir); }

    static fs::path make_folder() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a modifiable
        // string. The result is made canonical so that paths built from it equal resolved ones
        // even where the temporary folder is itself a link.
        std::string pattern = (fs::temp_directory_path() / "quorrin-documents-XXXXXX").string();
        return fs::canonical(::mkdtemp(pattern.data()));
    }

    // Must stay declared ahead of the three paths below: members are initialised in declaration
    // order, and those build on it.
    fs::path dir = make_folder();
    fs::path bin = dir / "prefix" / "bin";
    fs::path data = dir / "prefix" / "share" / "quorrin-studio";
    fs::path source = dir / "src" / "resources";
    ProgramFolders installed;
    ProgramFolders from_build;
};

TEST_F(ProductDocuments, RootsAreTheInstalledFoldersFirstThenTheSourceTreeWithoutDuplicates) {
    // The link and bin are different paths to one folder, so the comparison has to resolve links.
    EXPECT_TRUE(running_as_installed(installed));
    EXPECT_FALSE(running_as_installed(from_build));
    EXPECT_THAT(document_roots(installed), ElementsAre(bin, data, source));
    // The bin and data folders exist here as well, but a program run from a build folder does not
    // look in them.
    EXPECT_THAT(document_roots(from_build), ElementsAre(source));

    ProgramFolders same = installed;
    // The link resolves to bin, which is already the first root, so it adds no third one.
    same.source_resources_folder = dir / "bin-link";
    EXPECT_THAT(document_roots(same), ElementsAre(bin, data));
}

TEST_F(ProductDocuments, TheFirstRootHoldingTheFileWins) {
    document_write_bytes(source / "legal" / "EULA.md", "source");
    document_write_bytes(data / "legal" / "EULA.md", "data");
    document_write_bytes(bin / "legal" / "EULA.md", "bin");
    document_write_bytes(source / "legal" / "PRIVACY.md", "privacy");

    EXPECT_EQ(read_product_document("license", installed).text, "bin");
    EXPECT_EQ(resolve_product_document("license", installed), bin / "legal" / "EULA.md");
    EXPECT_EQ(read_product_document("license", from_build).text, "source");
    // With the first copy gone the same call falls through to the data folder, so the lookup is
    // made anew each time.
    fs::remove(bin / "legal" / "EULA.md");
    EXPECT_EQ(read_product_document("license", installed).text, "data");
    EXPECT_EQ(resolve_product_document("privacy", installed), source / "legal" / "PRIVACY.md");
    // Resolving a known document that no root holds gives an empty result, while reading one
    // throws.
    EXPECT_EQ(resolve_product_document("third_party", installed), std::nullopt);
}

TEST_F(ProductDocuments, MissingUnknownAndBadlyEncodedDocumentsFailWithTheirMessages) {
    try {
        read_product_document("license", installed);
        ADD_FAILURE() << "no error";
    } catch (const OsError& error) {
        EXPECT_STREQ(error.what(), "The license document is not installed");
    }
    try {
        // An unknown name throws even when only resolving, unlike a known document that is absent.
        resolve_product_document("eula", installed);
        ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Unknown product document: eula");
    }
    // C3 A9 is a valid two-byte character, while FF can never occur in UTF-8, so the last byte
    // alone makes the text unreadable.
    document_write_bytes(source / "legal" / "THIRD_PARTY_NOTICES.md", "Notices \xC3\xA9 \xFF");
    EXPECT_THROW(read_product_document("third_party", from_build), ValueError);
    // A folder where the file should be does not count as the document.
    fs::create_directories(source / "legal" / "PRIVACY.md");
    EXPECT_THROW(read_product_document("privacy", from_build), OsError);

    EXPECT_EQ(product_document_title("third_party"), "Third-Party Notices");
    // A title can be asked for under an unknown name: it gives a general one instead of throwing.
    EXPECT_EQ(product_document_title("eula"), "Product Information");
}

TEST(ProductDocumentsShipped, TheSourceTreeHoldsAllThreeDocumentsAsUtf8) {
    // Uses the real folders of the running test program, so the test holds only when run from a
    // build with the source tree present.
    const ProgramFolders folders = ProgramFolders::current();
    EXPECT_FALSE(running_as_installed(folders));
    for (const ProductDocument& document : DOCUMENTS) {
        const ProductDocumentText read = read_product_document(document.name, folders);
        // Two steps up from a file such as legal/EULA.md is the root it was found in. The root is
        // reported in resolved form, hence the canonical path on the other side.
        EXPECT_EQ(read.path.parent_path().parent_path(),
                  fs::canonical(folders.source_resources_folder));
        EXPECT_GT(read.text.size(), 200u) << document.name;
    }
}

}  // namespace
}  // namespace quorrin
