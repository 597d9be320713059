// The formats hook_soak reports in, one row each: how a format writes a search's outcome and a
// replay's. A format is a file of its own beside this one (text.h, json.h); adding one is that file
// and a row here. Nothing here runs anything: the outcomes are data (search/outcome.h).
#pragma once

#include <span>
#include <string>

#include "soak/options.h"
#include "soak/search/outcome.h"

namespace soak {

struct ReportFormat {
  OutputFormat format;
  std::string (*search)(const Options& options, const SearchOutcome& outcome);
  std::string (*replay)(const Options& options, const ReplayOutcome& outcome);
  std::string (*interrupted)(const Options& options, const Interruption& interruption);
};

std::span<const ReportFormat> report_formats();

const ReportFormat& report_format(OutputFormat format);

}  // namespace soak
