// result_code_trace_test.cpp: the failure macros print where a failure
// arose and each level that forwards it, in a build that opts in, and pass
// every code through unchanged. This file opts in on its own, so the check
// runs in every test build; the library itself is traced only when
// configured with -DYKDEC_TRACE_ERRORS=ON.
#define YKDEC_TRACE_ERRORS 1
#include "io/result_code.h"

#include <gtest/gtest.h>

#include <string>

namespace ykdec {
namespace {

ResultCode failWhenEmpty(uint32_t remaining) {
  YK_FAIL_IF(remaining == 0, RES_BAD_ARCHIVE);
  return RES_OK;
}
constexpr int FAIL_LINE = __LINE__ - 3;

ResultCode forward(uint32_t remaining) {
  YK_RETURN_IF_ERROR(failWhenEmpty(remaining));
  return RES_OK;
}
constexpr int FORWARD_LINE = __LINE__ - 3;

TEST(TracedFailures, NameFileLineCodeAndConditionOfEveryLevel) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(forward(0), RES_BAD_ARCHIVE);
  const std::string trace = testing::internal::GetCapturedStderr();
  const std::string file = "result_code_trace_test.cpp:";
  EXPECT_NE(trace.find(file + std::to_string(FAIL_LINE) + ": result 6: remaining == 0\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(file + std::to_string(FORWARD_LINE) +
                       ": result 6: failWhenEmpty(remaining)\n"),
            std::string::npos)
      << trace;
}

TEST(TracedFailures, SuccessPrintsNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(forward(1), RES_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ykdec
