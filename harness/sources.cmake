# The harness's sources and those of the I/O layer beneath it, relative to the project root: one
# list for the main build and for fuzz/, so the fuzzers always build what the program runs. The
# platform's own files are named *_posix.cpp or *_windows.cpp and picked here.
if(WIN32)
  set(hook_chain_platform windows)
else()
  set(hook_chain_platform posix)
endif()

set(io_sources
  io/descriptor_${hook_chain_platform}.cpp
  io/os_error.cpp
  io/sink.cpp
)
if(WIN32)
  list(APPEND io_sources io/windows_text.cpp)
endif()

set(harness_sources
  harness/case_failure.cpp
  harness/process_end.cpp
  harness/test_main.cpp
  harness/utf8.cpp
  harness/cli/environment_${hook_chain_platform}.cpp
  harness/cli/help.cpp
  harness/cli/option_table.cpp
  harness/cli/options.cpp
  harness/cli/selection.cpp
  harness/cli/siphash.cpp
  harness/report/console_text.cpp
  harness/report/duration_text.cpp
  harness/report/events.cpp
  harness/report/json.cpp
  harness/report/json_text.cpp
  harness/report/junit.cpp
  harness/report/listing.cpp
  harness/report/log_file.cpp
  harness/report/pretty.cpp
  harness/report/terse.cpp
  harness/run/capture.cpp
  harness/run/failure_report.cpp
  harness/run/interrupt.cpp
  harness/run/interrupt_${hook_chain_platform}.cpp
  harness/run/run_loop.cpp
  harness/run/thread.cpp
  harness/run/thread_${hook_chain_platform}.cpp
  harness/terminal/terminal.cpp
  harness/terminal/terminal_${hook_chain_platform}.cpp
  harness/terminal/terminfo.cpp
  harness/terminal/terminfo_parameters.cpp
)
if(WIN32)
  list(APPEND harness_sources harness/terminal/windows_console.cpp)
endif()
