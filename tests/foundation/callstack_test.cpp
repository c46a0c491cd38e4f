// Call stacks captured from our own functions, judged by addr2line, nm and
// c++filt; the entry-point cut; the name simplifier and the path shortener;
// the text form.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/callstack.h"
#include "foundation/thread.h"

#include "tests/support/command_output.h"

// External and out of line, so that dladdr names them and each keeps a frame.
__attribute__((noinline)) uint32_t CallstackProbeInner(Callstack& out) {
  uint32_t count = CaptureCallstackRecord(out, 0);
  // The empty asm with a memory clobber comes after the call, so the call cannot become a tail
  // jump and this function's frame is still on the stack while the capture runs.
  asm volatile("" ::: "memory");
  return count;
}

__attribute__((noinline)) uint32_t CallstackProbeOuter(Callstack& out) {
  uint32_t count = CallstackProbeInner(out);
  // Same barrier as in the inner probe: it keeps this frame live below the inner one, so the outer
  // probe appears as the second record.
  asm volatile("" ::: "memory");
  return count + 0;
}

__attribute__((noinline)) uint32_t CallstackProbeRecurse(Callstack& out, int depth) {
  // Each level adds one frame of this function before the capture at depth 0. Depth 150 therefore
  // stacks more frames than the capture keeps, while depth 3 stays well under the limit.
  uint32_t count = depth == 0 ? CaptureCallstackRecord(out, 0) : CallstackProbeRecurse(out, depth - 1);
  asm volatile("" ::: "memory");
  return count;
}

namespace {

// Strips only trailing newlines and spaces, so a message compared against exact text ignores the
// line end that the exception text adds.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Returns the first record whose name starts with prefix, or nullptr. The pointer points into
// records, so it is valid only while that vector lives.
const SymbolInfo* Named(const std::vector<SymbolInfo>& records, const char* prefix) {
  for (const SymbolInfo& record : records)
    if (std::strncmp(record.functionName, prefix, std::strlen(prefix)) == 0) return &record;
  return nullptr;
}

TEST(Callstack, NamesAndStartsAgreeWithAddr2lineAndNm) {
  Callstack stack;
  // More than two frames: the inner probe, the outer probe and at least the test body that called
  // them.
  ASSERT_GT(CallstackProbeOuter(stack), 2u);
  const std::vector<SymbolInfo> records = SymbolizeCallstack(stack);
  ASSERT_GE(records.size(), 2u);
  // The innermost frame is the function that asked for the capture.
  EXPECT_STREQ(records[0].functionName, "CallstackProbeInner(Callstack&)");
  EXPECT_STREQ(records[1].functionName, "CallstackProbeOuter(Callstack&)");
  const std::string self = SelfExecutable();
  // nm prints one line per defined symbol as hex start, type letter and name; c++filt turns the
  // names into the same form the records use; grep keeps only the probe functions.
  const std::string symbols = CommandOutput("nm --defined-only '" + self + "' | c++filt | grep -F ' CallstackProbe'");
  for (const SymbolInfo* record : {&records[0], &records[1]}) {
    char address[32];
    // A captured address is a return address just past the call instruction. One less lies inside
    // the call, so addr2line names the function and line that made the call.
    std::snprintf(address, sizeof address, "0x%" PRIx64, record->address - 1);
    const std::string lines = CommandOutput("addr2line -f -C -e '" + self + "' " + address);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), record->functionName);
    // The symbol's start from nm, its name through c++filt.
    const size_t at = symbols.find(" " + std::string(record->functionName) + "\n");
    ASSERT_NE(at, std::string::npos) << record->functionName << "\n" << symbols;
    const size_t lineStart = symbols.rfind('\n', at) + 1;  // npos + 1 == 0 for the first line
    // The text from the line start up to the space before the name is "start type". stoull in base
    // 16 stops at the first space, so only the start is parsed and compared.
    EXPECT_EQ(std::stoull(symbols.substr(lineStart, at - lineStart), nullptr, 16), record->symbolStart) << symbols;
    // A return address lies inside its function's body, so it is strictly above the function's
    // start.
    EXPECT_LT(record->symbolStart, record->address);
  }
  // The module is the executable (as it was started).
  const std::string module = records[0].moduleName;
  // Only the file names are compared, since the module name may carry a different folder than the
  // path this process reports for itself.
  EXPECT_EQ(module.substr(module.rfind('/') + 1), self.substr(self.rfind('/') + 1));
}

TEST(Callstack, MainAndWhatFollowsAreCutAndThreadsKeepAllFrames) {
  Callstack stack;
  CallstackProbeOuter(stack);
  const std::vector<SymbolInfo> records = SymbolizeCallstack(stack);
  // On the main thread the frames from main outward are dropped, so fewer records come back than
  // addresses were captured.
  EXPECT_LT(records.size(), stack.count);
  for (const SymbolInfo& record : records) EXPECT_STRNE(record.functionName, "main");
  // The frame after the cut was main: it is the one gtest's main calls into.
  Callstack threadStack;
  std::thread([&] { CallstackProbeOuter(threadStack); }).join();
  // A std::thread has no main on its stack, so nothing is cut and every captured address gets a
  // record.
  EXPECT_EQ(SymbolizeCallstack(threadStack).size(), threadStack.count);
}

TEST(Callstack, DeepStacksKeepTheFirstHundredAndTheCacheGivesTheSameRecords) {
  Callstack deep;
  // The capture stops at MaxCallstackFrames however deep the stack is, and returns that count.
  EXPECT_EQ(CallstackProbeRecurse(deep, 150), MaxCallstackFrames);
  Callstack shallow;
  const uint32_t count = CallstackProbeRecurse(shallow, 3);
  EXPECT_LT(count, MaxCallstackFrames);
  // Slots past the returned count stay zero.
  for (uint32_t i = count; i < MaxCallstackFrames; ++i) EXPECT_EQ(shallow.addresses[i], 0u);
  const std::vector<SymbolInfo> first = SymbolizeCallstack(deep);
  // The second call may be served from the symbol cache; its records must match the first address
  // by address and name by name.
  const std::vector<SymbolInfo> second = SymbolizeCallstack(deep);
  ASSERT_EQ(first.size(), MaxCallstackFrames);
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].address, second[i].address);
    EXPECT_STREQ(first[i].functionName, second[i].functionName);
  }
  EXPECT_NE(Named(first, "CallstackProbeRecurse(Callstack&, int)"), nullptr);
}

TEST(Callstack, SimplifierDropsOnlyRepeatedQualifiers) {
  // A qualifier is dropped from a parameter only when it equals the function's own scope and is
  // followed by "::". "HttpRequest" keeps its letters because "Http" is part of a longer name
  // there. For "void Foo::Bar(Foo::Baz, Foo::Qux&)" the scope "Foo::" goes from both parameters.
  // Empty, bare, destructor and leading "::" names come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"void Http::Get(Http::Request*)", "void Http::Get(Request*)"},
      {"Http::Get(HttpRequest*)", "Http::Get(HttpRequest*)"},
      {"Foo::~Foo()", "Foo::~Foo()"},
      {"void Foo::Bar(Foo::Baz, Foo::Qux&)", "void Foo::Bar(Baz, Qux&)"},
      {"int ns::inner::Run(ns::inner::Item)", "int ns::inner::Run(Item)"},
      {"main", "main"},
      {"f", "f"},
      {"", ""},
      {"::Global()", "::Global()"},
      {"CallstackProbeInner(Callstack&)", "CallstackProbeInner(Callstack&)"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(SimplifySymbolName(input), expected) << input;
}

TEST(Callstack, ShortenerRemovesTheSourceFolderAndBracketsKnownPatterns) {
  // Paths under the build folder lose that prefix. Some known folders are cut to a tail and put in
  // angle brackets, with backslashes turned into slashes. Paths matching nothing, such as the
  // system library, come back unchanged.
  const std::string source = BuildFolderPrefix();
  const std::pair<std::string, std::string> cases[] = {
      {source + "/build/Vostrahel.app/Contents/MacOS/Vostrahel", "<Contents/MacOS/Vostrahel>"},
      {source + "/foundation/memory_context.cpp", "foundation/memory_context.cpp"},
      {"C:\\work\\kvr\\bin\\game.exe", "<kvr/bin/game.exe>"},
      {"/x/devplatform/3rdpartylibs/cpp/eastl/include/eastl/vector.h", "<eastl/vector.h>"},
      {"/x/devplatform/3rdpartylibs/cpp/zlib/inflate.c", "<devplatform/3rdpartylibs/cpp/zlib/inflate.c>"},
      {"/y/liblibs/heap.cpp", "<liblibs/heap.cpp>"},
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ShortenSourcePath(input), expected) << input;
}

TEST(Callstack, TextHasTheHeaderLinesAndFooter) {
  std::vector<SymbolInfo> records(2);
  records[0].address = 0x1234;
  std::strcpy(records[0].functionName, "Foo()");
  std::strcpy(records[0].moduleName, "<Contents/MacOS/Vostrahel>");
  records[0].symbolStart = 0x1200;
  records[1].address = 0xABC;
  std::string text;
  // The text is built on a thread other than the main one, and the header then reports "Main
  // function: 0".
  std::thread([&] { FormatCallstack(text, records); }).join();
  std::istringstream lines(text);
  std::string header, first, second, footer;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, footer);
  // The header is padded to 79 columns; the footer is a backtick and 78 dashes, the same width.
  EXPECT_EQ(header.size(), 79u);
  EXPECT_EQ(header.find(",-- callstack (Thread: "), 0u);
  EXPECT_NE(header.find(" ) (Main function: 0) --"), std::string::npos) << header;
  // The offset is address minus symbol start: 0x1234 - 0x1200 = 0x34 = 52. The address is printed
  // as twelve uppercase hex digits.
  EXPECT_EQ(first, "| 000000001234, <Contents/MacOS/Vostrahel>: Foo() + 52");
  // A record with no module and no name prints only its address.
  EXPECT_EQ(second, "| 000000000ABC");
  EXPECT_EQ(footer, "`" + std::string(78, '-'));
  // The text ends with the footer, with no trailing newline.
  EXPECT_EQ(text.back(), '-');

  std::string named;
  std::thread([&] {
    SetCurrentThreadName("TPSingleton-12");
    // A title that does not fit in 79 columns is kept whole after a colon, and the header grows
    // past that width. An empty record list still gives a header naming the thread.
    FormatCallstack(named, {}, "a title long enough to pass the seventy-nine columns");
  }).join();
  EXPECT_NE(
      named.find(" TPSingleton-12) (Main function: 0): a title long enough to pass the seventy-nine columns --\n"),
      std::string::npos)
      << named;
}

TEST(Callstack, ExceptionTextCarriesMessageAndStack) {
  Callstack empty;
  // With no file, the message is taken as it is; "%s" is not treated as a format here.
  CallstackException bare(empty, nullptr, 0, "plain %s text");
  EXPECT_STREQ(bare.what(), "plain %s text");
  Callstack stack;
  CallstackProbeOuter(stack);
  const std::string file = std::string(BuildFolderPrefix()) + "/foundation/block_pool.cpp";
  // The file under the build folder is shortened to its relative path. It is followed by "(line):
  // message" and then the callstack text.
  CallstackException report(stack, file.c_str(), 42, "pMem - Failed");
  const std::string text = report.what();
  EXPECT_EQ(text.find("foundation/block_pool.cpp(42): pMem - Failed\n,-- callstack (Thread: "), 0u) << text;
  EXPECT_NE(text.find(": CallstackProbeInner(Callstack&) + "), std::string::npos) << text;
  // The form taking two strings builds "Signal <name> (<description>)". Trim drops the line end
  // that follows it.
  EXPECT_EQ(Trim(CallstackException(stack, "Hangup", "Hangup detected").MessageText()),
            "Signal Hangup (Hangup detected)");
}

}  // namespace
