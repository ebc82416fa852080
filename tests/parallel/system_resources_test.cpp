// system_resources_test.cpp: the CPU quota of a control group, as its cpu.max line gives it.
#include <gtest/gtest.h>

#include <optional>

#include "parallel/system_resources.h"

namespace ykdec {
namespace {

TEST(CpuCount, QuotaLinesOfTheControlGroup) {
  EXPECT_EQ(cpusOfQuota("max 100000"), std::nullopt);
  EXPECT_EQ(cpusOfQuota("200000 100000"), 2u);
  EXPECT_EQ(cpusOfQuota("150000 100000\n"), 2u);  // a part of a CPU counts as one more
  EXPECT_EQ(cpusOfQuota("50000 100000"), 1u);
  EXPECT_EQ(cpusOfQuota("garbage"), std::nullopt);
  EXPECT_EQ(cpusOfQuota("100000 0"), std::nullopt);
}

}  // namespace
}  // namespace ykdec
