// The access rules that menu entries, toolbar buttons, keys and side panels read.
#include "annotation_core/document/access_mode.h"

#include <string>

#include <gtest/gtest.h>

namespace quorrin {
namespace {

TEST(AccessRules, EachRuleAgainstTheDocumentAndWorkspace) {
    // The five flags are the expected answers for the rules document, document_with_shapes,
    // editing, open_workspace and writable_workspace, in that order. Each row lists them by
    // position, so a new rule needs its column in the same place in every row.
    struct Case {
        const char* what;
        AccessState state;
        bool document, with_shapes, editing, workspace, writable_workspace;
    };
    // Rows name only the flags they set and leave the rest at their AccessState defaults. A
    // read-only image with shapes, for example, expects true, true, false, false, false: it can be
    // viewed and its shapes used, but not edited.
    const Case cases[] = {
        {"nothing loaded", {}, false, false, false, false, false},
        // Shapes or a read-only flag without an image allow nothing of the document.
        {"shapes, no image", {.shapes = true}, false, false, false, false, false},
        {"read-only, no image", {.document_read_only = true}, false, false, false, false, false},
        {"image", {.document = true}, true, false, true, false, false},
        {"image with shapes", {.document = true, .shapes = true}, true, true, true, false, false},
        {"read-only image with shapes",
         {.document = true, .shapes = true, .document_read_only = true}, true, true, false, false,
         false},
        {"workspace", {.workspace = true}, false, false, false, true, true},
        {"read-only workspace", {.workspace = true, .workspace_read_only = true}, false, false,
         false, true, false},
        // The workspace's flag leaves the document's rules to the document's own flag.
        {"read-only workspace, writable image",
         {.document = true, .workspace = true, .workspace_read_only = true}, true, false, true,
         true, false},
    };
    for (const Case& c : cases) {
        // Names the row in failure messages, since the checks below are the same lines for every
        // row.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(access_allows(AccessRule::document, c.state), c.document);
        EXPECT_EQ(access_allows(AccessRule::document_with_shapes, c.state), c.with_shapes);
        EXPECT_EQ(access_allows(AccessRule::editing, c.state), c.editing);
        EXPECT_EQ(access_allows(AccessRule::open_workspace, c.state), c.workspace);
        EXPECT_EQ(access_allows(AccessRule::writable_workspace, c.state), c.writable_workspace);
    }
}

TEST(AccessRules, OnlyPanningAndSelectingWorkOnAReadOnlyDocument) {
    const AccessState read_only{.document = true, .document_read_only = true};
    // Going through all_tools() also covers tools added later: a new one must require editing, or
    // be added to the viewing condition below.
    for (Tool tool : all_tools()) {
        SCOPED_TRACE(std::string(tool_name(tool)));
        const bool viewing = tool == Tool::pan || tool == Tool::select;
        // This checks which rule a tool is tied to, and the next line what that rule answers. Pan
        // maps to the document rule, which a read-only image satisfies; a drawing tool maps to
        // editing, which it does not.
        EXPECT_EQ(tool_access(tool), viewing ? AccessRule::document : AccessRule::editing);
        EXPECT_EQ(access_allows(tool_access(tool), read_only), viewing);
    }
}

}  // namespace
}  // namespace quorrin
