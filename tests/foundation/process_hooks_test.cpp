// The replaced allocation operators as the dynamic linker sees them: judged
// by nm, c++filt and the loader's own binding trace.
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "foundation/memory_context.h"

#include "tests/support/command_output.h"

namespace {

TEST(ProcessHooks, ExecutableExportsTheTwentyOperators) {
  const std::string listing = CommandOutput("nm -D --defined-only '" + SelfExecutable() +
                                            "' | c++filt | grep -E ' operator (new|delete)' | grep -v 'char const\\*'");
  std::istringstream lines(listing);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) ++count;
  // The containers' own array forms (with a name and a source file) are not
  // replacements and are left out of the count. Sanitizer builds leave the
  // hooks out: their runtime brings its own.
  EXPECT_EQ(count, ProcessHooksLinked() ? 20 : 0) << listing;
}

TEST(ProcessHooks, ToolkitBindsOperatorNewToTheExecutable) {
  if (!ProcessHooksLinked()) GTEST_SKIP() << "no process hooks in this build";
  // Links the toolkit's base library into this executable.
  EXPECT_EQ(wxString::Format("%d", 42), "42");
  const std::string self = SelfExecutable();
  const std::string trace = CommandOutput("LD_BIND_NOW=1 LD_DEBUG=bindings '" + self +
                                          "' --gtest_list_tests 2>&1 >/dev/null | grep 'libwx_baseu' | grep '_Znwm'");
  EXPECT_NE(trace.find("to " + self + " [0]: normal symbol `_Znwm'"), std::string::npos) << trace;
}

}  // namespace
