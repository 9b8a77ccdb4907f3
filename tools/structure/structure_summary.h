// inspect --summary: one block per file, as tiffinfo's and tifffile's overviews give it — the
// format, byte order, pages and sub-IFDs, each image directory in one line (size, samples,
// bits, sample format, compression, photometric, planar, strips or tiles), directories of one
// kind that read alike folded into one line ("4,999 alike"), and the problems count.
#pragma once

#include <string_view>

#include "structure/model.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

void AppendInspectSummary(Buffer& out, std::string_view path, const structure::TiffStructure& file,
                          bool json);

}  // namespace morvane::tools
