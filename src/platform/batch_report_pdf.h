// The printable inspection batch report: the core's page layout drawn with a painter straight
// onto the pages of Qt's PDF writer, with the running page number in the footer.
#pragma once

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <QString>

#include "annotation_core/json/json_types.h"

namespace quorrin {

using FontFilePair = std::pair<std::filesystem::path, std::filesystem::path>;  // regular, bold

// Arial, then DejaVu Sans, at their usual places.
const std::vector<FontFilePair>& default_report_font_files();

// The family of the first pair whose two files exist and register with the application's
// font database (once per process), else "Helvetica", which the PDF writer replaces by the
// system's substitute and embeds. Needs a running QGuiApplication.
QString report_font_family(const std::vector<FontFilePair>& candidates = default_report_font_files());

// Writes the batch report as an A4-landscape PDF (title "Inspection Report - " and the
// workspace name, author and creator "Quorrin Studio") atomically, creating the folder, and returns
// `path`. OsError when the file cannot be written or the PDF writer fails, leaving an earlier
// file as it was. Any thread. `checkpoint`, when given, is called with how far the report is:
// often while the pages are laid out, before each page is drawn, once they all are and once
// more when the file is finished, before it is written; what it throws stops the report and
// leaves the file untouched.
struct PdfProgress {
    // The blocks and table rows measured of all of them; both 0 until the layout begins.
    long long laid_out = 0;
    long long to_lay_out = 0;
    // The pages drawn; `page_count` is 0 while the pages are laid out.
    int pages_drawn = 0;
    int page_count = 0;
};
using PdfCheckpoint = std::function<void(const PdfProgress& progress)>;

// The share of the report's work done, 0 to 1, for a progress bar: the layout counts for
// about as long as it takes beside the drawing of the pages.
double pdf_work_done(const PdfProgress& progress);
std::filesystem::path write_batch_pdf(const std::filesystem::path& path, const Json& report,
                                      const PdfCheckpoint& checkpoint = {});

}  // namespace quorrin
