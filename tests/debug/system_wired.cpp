// The debug tests run on a wired machine, as the system wires it: the
// core's entries (the unknown-dispatch record, a byte of the guest's TTY)
// reach the debug floor's histories and TTY through its hook table.
#include <gtest/gtest.h>

#include "app/system.h"

namespace {

class SystemWired : public ::testing::Environment {
  void SetUp() override { system_wire(); }
};

[[maybe_unused]] ::testing::Environment* const kWired = ::testing::AddGlobalTestEnvironment(new SystemWired);

}  // namespace
