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
// file as it was. Any thread. `checkpoint`, when given, is called often while the pages are
// laid out (with 0 and 0), before each page is drawn (with the pages drawn and the page count)
// and once they all are; what it throws stops the report and leaves the file untouched.
using PdfPageCheckpoint = std::function<void(int pages_drawn, int page_count)>;
std::filesystem::path write_batch_pdf(const std::filesystem::path& path, const Json& report,
                                      const PdfPageCheckpoint& checkpoint = {});

}  // namespace quorrin
