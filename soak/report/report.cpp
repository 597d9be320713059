#include "soak/report/report.h"

#include <array>

#include "soak/report/json.h"
#include "soak/report/text.h"

namespace soak {

std::span<const ReportFormat> report_formats() {
  static constexpr std::array formats{
      ReportFormat{
          OutputFormat::text, search_text,
          [](const Options&, const ReplayOutcome& outcome) { return replay_text(outcome); }},
      ReportFormat{
          OutputFormat::json, json_summary,
          [](const Options&, const ReplayOutcome& outcome) { return replay_json(outcome); }},
  };
  return formats;
}

const ReportFormat& report_format(OutputFormat format) {
  for (const ReportFormat& row : report_formats()) {
    if (row.format == format) return row;
  }
  return report_formats().front();
}

}  // namespace soak
