/*
 * Holds the static table that pairs output formats with their writer functions and looks up a row
 * by its format, falling back to the first row, text.
 */
#include "soak/report/report.h"

#include <array>

#include "soak/report/json.h"
#include "soak/report/junit.h"
#include "soak/report/text.h"

namespace soak {

std::span<const ReportFormat> report_formats() {
  // Static, because the returned span points into it.
  static constexpr std::array formats{
      ReportFormat{OutputFormat::text, search_text, replay_text, interrupted_text},
      ReportFormat{OutputFormat::json, json_summary, replay_json, interrupted_json},
      ReportFormat{OutputFormat::junit, junit_search, junit_replay, junit_interrupted},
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
