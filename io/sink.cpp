/*
 * Turns a nonzero error code from write_fully into a thrown IoError.
 */
#include "io/sink.h"

#include "io/descriptor.h"
#include "io/os_error.h"

namespace io {

void FdSink::write(std::string_view text) {
  if (int error = write_fully(fd_, text)) throw IoError(os_error_text(error));
}

}  // namespace io
