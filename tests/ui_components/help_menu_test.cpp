// The Help menu's commands: product documents in their viewers, links through the link port,
// the About window, and the support bundle command with its questions and boxes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/menu_labels.h"
#include "qt_support/layout_check.h"
#include "qt_support/window_app.h"
#include "views/about_window.h"
#include "views/product_document_view.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Adds a private set of product folders to the window fixture, so documents installed on the
// machine cannot affect a result.
class HelpMenu : public testing::WindowAppTest {
protected:
    HelpMenu() {
        // No document is installed until a test writes one.
        app->product_folders = {folder / "build", folder / "bin", folder / "share",
                                folder / "resources"};
    }
    // Returns a filtered copy of the calls so far. Its indexes count error boxes only, whatever
    // questions or notices came between them, and a new call is needed to see later errors.
    std::vector<testing::PromptCall> errors() const {
        std::vector<testing::PromptCall> found;
        for (const testing::PromptCall& call : prompts.calls())
            if (call.kind == "error") found.push_back(call);
        return found;
    }

    QTemporaryDir temporary;
    // Must be declared after temporary, whose path it copies; the directory and all that was
    // written in it go when temporary is destroyed.
    fs::path folder = temporary.path().toStdString();
};

TEST_F(HelpMenu, AMissingOrBadlyEncodedDocumentShowsItsMessageAndNoViewer) {
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::LICENSE_AGREEMENT));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].title, "Product Information");
    EXPECT_EQ(errors()[0].text, "The license document is not installed");

    // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and no continuation byte, so the
    // file is found and then fails to decode.
    write_bytes(folder / "resources" / "legal" / "PRIVACY.md", "Privacy \xC3\x28");
    EXPECT_EQ(app->_open_product_document("privacy"), std::nullopt);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1].title, "Product Information");
    EXPECT_THAT(errors()[1].text, StartsWith("The privacy document is not valid UTF-8 text"));

    // A name that is not a known document gets its own message, different from the one for a known
    // document with no file.
    EXPECT_EQ(app->_open_product_document("eula"), std::nullopt);
    EXPECT_EQ(errors()[2].text, "Unknown product document: eula");
    EXPECT_TRUE(open_windows<ProductDocumentViewer>().empty());
}

TEST_F(HelpMenu, EachDocumentOpensANewReadOnlyViewerThatEscapeClosesAlone) {
    // Holds Markdown marks, a two-byte character and a final line break, so any rendering, wrong
    // decoding or trimming would show in the comparison.
    const std::string text = "# Notices\n\n\xC3\xA9tude | *not rendered*\n";
    write_bytes(folder / "resources" / "legal" / "THIRD_PARTY_NOTICES.md", text);
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::THIRD_PARTY_NOTICES));
    // The folder part is compared in canonical form because the temporary directory may be reached
    // through a link. This is the second opening of the same document, and it adds a viewer
    // instead of raising the first.
    EXPECT_EQ(app->_open_product_document("third_party"),
              fs::canonical(folder / "resources") / "legal" / "THIRD_PARTY_NOTICES.md");
    std::vector<ProductDocumentViewer*> viewers = open_windows<ProductDocumentViewer>();
    ASSERT_EQ(viewers.size(), 2u);
    EXPECT_TRUE(prompts.calls().empty());

    ProductDocumentViewer* viewer = viewers[0];
    EXPECT_EQ(viewer->windowTitle(), "Third-Party Notices \u2014 Quorrin Studio");
    testing::expect_opens_at_least(*viewer, QSize(860, 640));
    // expandedTo takes the larger value in each direction, so the result equals the minimum only
    // if that is at least 620 by 420. A minimum of 600 by 480 would become 620 by 480 and fail.
    EXPECT_EQ(viewer->minimumSize().expandedTo(QSize(620, 420)), viewer->minimumSize());
    QPlainTextEdit* area = viewer->text_area();
    EXPECT_EQ(area->toPlainText().toStdString(), text);
    EXPECT_TRUE(area->isReadOnly());
    QTest::keyClicks(area, "typed");
    EXPECT_EQ(area->toPlainText().toStdString(), text);
    // Read-only must still allow selecting and copying.
    area->selectAll();
    area->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);

    // Sent to the text area, which has the keyboard while reading, so the key must work from there
    // and not only on the window itself.
    QTest::keyClick(area, Qt::Key_Escape);
    QApplication::processEvents();
    // From here on viewer is not used again, as closing may have destroyed it.
    EXPECT_EQ(open_windows<ProductDocumentViewer>(), std::vector{viewers[1]});
    EXPECT_TRUE(root->isVisible());
    QTest::mouseClick(viewers[1]->close_button(), Qt::LeftButton);
    EXPECT_TRUE(open_windows<ProductDocumentViewer>().empty());
}

TEST_F(HelpMenu, OnlyHttpsAndMailtoLinksGoToTheBrowser) {
    struct Case {
        std::string url;
        bool browser_answer;
        bool opened;
        // Separates a link refused beforehand from one the browser failed to open; both return
        // false and show an error.
        bool offered;  // reached the link port
    };
    const std::vector<Case> cases = {
        {"https://x", true, true, true},    {"mailto:a", true, true, true},
        {"http://x", true, false, false},   {"HTTPS://x", true, false, false},
        {"", true, false, false},           {"https://x", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        links.opened.clear();
        links.answer = c.browser_answer;
        // Errors from earlier cases stay in the record, so each case is judged by the increase:
        // none for an opened link, exactly one otherwise.
        const std::size_t before = errors().size();
        EXPECT_EQ(app->_open_external_link(c.url), c.opened);
        EXPECT_EQ(links.opened, c.offered ? std::vector{c.url} : std::vector<std::string>{});
        if (c.opened) {
            EXPECT_EQ(errors().size(), before);
            continue;
        }
        ASSERT_EQ(errors().size(), before + 1);
        EXPECT_EQ(errors().back().title, "Product Link");
        EXPECT_THAT(errors().back().text, StartsWith("Could not open the link:\n"));
        // Only a refused link has this fixed reason. For one the browser turned down, just the
        // opening line is checked.
        if (!c.offered) {
            EXPECT_EQ(errors().back().text,
                      "Could not open the link:\nThe requested product link is invalid.");
        }
    }
    links.opened.clear();
    // The last case left the answer at false, which would make both menu links fail.
    links.answer = true;
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::PRODUCT_WEBSITE));
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::CONTACT_SUPPORT));
    EXPECT_THAT(links.opened, ElementsAre("https://quorrin.example/studio",
                                          "https://quorrin.example/studio/support"));
}

TEST_F(HelpMenu, AboutOpensANewWindowEachTimeWithTheVersionsAndWorkingButtons) {
    write_bytes(folder / "resources" / "legal" / "EULA.md", "Licence text");
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::ABOUT));
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::ABOUT));
    std::vector<AboutWindow*> windows = open_windows<AboutWindow>();
    ASSERT_EQ(windows.size(), 2u);

    AboutWindow* about = windows[0];
    EXPECT_EQ(about->windowTitle(), "About Quorrin Studio");
    EXPECT_EQ(about->size(), QSize(500, 560));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    EXPECT_EQ(about->minimumSize(), about->maximumSize());
    // A modal window would block the menu, and a second About window could not be opened by the
    // user.
    EXPECT_EQ(about->windowModality(), Qt::NonModal);
    EXPECT_EQ(about->logo().size(), QSize(277, 112));
    EXPECT_EQ(app->about_logo_tk.size(), QSize(277, 112));
    EXPECT_EQ(about->version_label()->text(),
              "\nQuorrin Studio\nVersion 2.2.0\nPublished by Quorrin Labs\n2026\n\n"
              "Project schema: v3   Drawing schema: v2\n"
              "Workspace schema: v2   Recovery schema: v2");
    EXPECT_EQ(about->notice_label()->text(),
              "Offline desktop software. No telemetry or automatic data upload.\n"
              "Engineering and inspection results require qualified review.\n\n"
              "Website: https://quorrin.example/studio\nSupport: support@quorrin.example");

    // Both windows' buttons must work, not just those of the newest, hence two viewers afterwards.
    for (AboutWindow* window : windows) {
        QTest::mouseClick(window->button("License"), Qt::LeftButton);
    }
    EXPECT_EQ(open_windows<ProductDocumentViewer>().size(), 2u);
    // Only EULA.md was written, so this button leads to the message for a document that is not
    // installed.
    QTest::mouseClick(about->button("Privacy"), Qt::LeftButton);
    EXPECT_EQ(errors().back().text, "The privacy document is not installed");
    QTest::mouseClick(about->button("Open Website"), Qt::LeftButton);
    QTest::mouseClick(about->button("Contact Support"), Qt::LeftButton);
    EXPECT_THAT(links.opened, ElementsAre("https://quorrin.example/studio",
                                          "https://quorrin.example/studio/support"));
    ASSERT_NE(about->button("Third-Party Notices"), nullptr);
}

TEST(AboutWindowLogo, ALogoThatCannotBeDecodedIsReportedAndLeftOut) {
    std::vector<std::string> failures;
    AboutActions actions;
    // Keeps a reference to failures, which is declared before the window and so outlives it.
    actions.logo_failed = [&failures](const std::string& error) { failures.push_back(error); };
    // The text is valid Base64, so it is the decoding as an image that fails.
    AboutWindow window(nullptr, actions, "bm90IGFuIGltYWdl");  // "not an image"
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(window.logo().isNull());
    // No label is made at all for a missing logo, so callers must expect null here; the text below
    // it is still built.
    EXPECT_EQ(window.logo_label(), nullptr);
    EXPECT_THAT(window.version_label()->text().toStdString(), StartsWith("\nQuorrin Studio\n"));
}

TEST_F(HelpMenu, SupportBundleAsksFirstAndWritesOnlyAfterBothAnswers) {
    const fs::path target = folder / "out" / "bundle.zip";
    prompts.script(false);
    EXPECT_EQ(app->create_support_bundle(), std::nullopt);
    // The question is the only call: after a refusal no save dialog or further box appears.
    ASSERT_EQ(prompts.calls().size(), 1u);
    EXPECT_EQ(prompts.calls()[0].kind, "ok_cancel");
    EXPECT_EQ(prompts.calls()[0].title, "Create Support Bundle");
    EXPECT_EQ(prompts.calls()[0].text,
              "The bundle includes anonymized diagnostic logs and system/version information.\n\n"
              "It does not include projects, images, annotations, recovery snapshots, or "
              "preferences. Local Windows profile names are replaced with <USER>. Review the ZIP "
              "before sharing.");

    prompts.script(true);
    // An empty path stands for a cancelled save dialog. The answers are used in the order
    // scripted, so the consent has to come first.
    prompts.script(std::optional<fs::path>());
    EXPECT_EQ(app->create_support_bundle(), std::nullopt);
    ASSERT_EQ(prompts.save_dialogs().size(), 1u);
    const testing::SaveDialogCall& dialog = prompts.save_dialogs()[0];
    EXPECT_EQ(dialog.title, "Save Support Bundle");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].label, "ZIP archive");
    EXPECT_THAT(dialog.filters[0].patterns, ElementsAre("*.zip"));
    EXPECT_EQ(dialog.default_extension, ".zip");
    EXPECT_EQ(dialog.initial_file, "quorrin-support-2.2.0.zip");
    // Cancelling must leave no trace, not even the folder that would hold the bundle.
    EXPECT_FALSE(fs::exists(folder / "out"));

    prompts.script(true);
    // The out folder is still missing at this point, so the command has to create it along with
    // the file.
    prompts.script(std::optional<fs::path>(target));
    EXPECT_TRUE(choose(MenuId::Help, menu_labels::CREATE_SUPPORT_BUNDLE));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(prompts.calls().back().kind, "info");
    EXPECT_EQ(prompts.calls().back().title, "Support Bundle");
    EXPECT_EQ(prompts.calls().back().text, "Support bundle created:\n" + target.string());
}

TEST_F(HelpMenu, ABundleThatCannotBeWrittenShowsTheErrorBox) {
    write_bytes(folder / "plain", "a regular file where a folder is needed");
    prompts.script(true);
    // The path runs through a regular file, so its folder cannot be created and the write fails
    // after both questions were answered.
    prompts.script(std::optional<fs::path>(folder / "plain" / "bundle.zip"));
    EXPECT_EQ(app->create_support_bundle(), std::nullopt);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].title, "Support Bundle");
    EXPECT_THAT(errors()[0].text, StartsWith("Could not create the bundle:\n"));
    // The box must give a reason after its first line; the wording is left open because it can
    // depend on the system.
    EXPECT_GT(errors()[0].text.size(), std::string("Could not create the bundle:\n").size());
}

}  // namespace
}  // namespace quorrin
