// property_sink.h: an optional observer of the files-section properties that
// the header reader does not use itself.
//
// The reader skips such a property by its size whatever the sink does; the
// sink only sees a copy-free view of the contents while the header buffer
// is alive. A sink cannot change the reader's result: whatever it needs to
// report (a failed allocation, contents it refuses) it keeps to itself.
#pragma once

#include <cstdint>

namespace ykdec {

class SkippedPropertySink {
 public:
  virtual ~SkippedPropertySink() = default;

  /// Called once per skipped property whose `size` bytes are all present in
  /// the header, in header order, before the reader moves past them. The
  /// entry count of the files section is `fileCount`.
  virtual void onSkippedProperty(uint64_t id, const uint8_t* contents, uint32_t size,
                                 uint32_t fileCount) = 0;
};

}  // namespace ykdec
