// json_check [--flags N] [--dump] FILE|-
//
// Reads FILE's bytes (stdin for "-") up to the first NUL into the launcher's
// JSON reader (message limit 30, flags decimal, default 0) and prints
//   errors=N warnings=M
// then the error and the warning messages, one a line, and with --dump the
// root as RFC 8259 text. Control characters in messages print escaped (\n,
// \r, \u00XX). Exit status: 0 without errors, 1 with errors, 2 for a usage
// or I/O problem (reported on stderr, nothing on stdout).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/debug.h>
#include <wx/log.h>

#include "json/json_dump.h"
#include "json/json_reader.h"

namespace {

constexpr int kMessageLimit = 30;

int Usage(const char* why) {
  std::fprintf(stderr, "json_check: %s\nusage: json_check [--flags N] [--dump] FILE|-\n", why);
  return 2;
}

bool ReadAll(FILE* f, std::string& out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

void AppendMessage(std::string& out, const wxString& message) {
  const wxScopedCharBuffer utf8 = message.utf8_str();
  for (size_t i = 0; i < utf8.length(); ++i) {
    const auto c = static_cast<unsigned char>(utf8.data()[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\n';
}

}  // namespace

int main(int argc, char** argv) {
  // As in the launcher: no assertion reports, no log output.
  wxSetAssertHandler(nullptr);
  wxLog::EnableLogging(false);

  int flags = 0;
  bool dump = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--flags") == 0) {
      if (++i == argc) return Usage("--flags needs a number");
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(argv[i], &end, 10);
      const char first = argv[i][0];
      if (!(first == '-' || (first >= '0' && first <= '9')) || *end || errno || v < INT_MIN || v > INT_MAX)
        return Usage("--flags needs a decimal number");
      flags = static_cast<int>(v);
    } else if (std::strcmp(a, "--dump") == 0) {
      dump = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      return Usage("unknown option");
    } else if (path) {
      return Usage("one file only");
    } else {
      path = a;
    }
  }
  if (!path) return Usage("no file given");

  std::string bytes;
  if (std::strcmp(path, "-") == 0) {
    if (!ReadAll(stdin, bytes)) return Usage("cannot read standard input");
  } else {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
      std::fprintf(stderr, "json_check: %s: %s\n", path, std::strerror(errno));
      return 2;
    }
    const bool ok = ReadAll(f, bytes);
    std::fclose(f);
    if (!ok) {
      std::fprintf(stderr, "json_check: %s: read error\n", path);
      return 2;
    }
  }

  JsonReader reader(flags, kMessageLimit);
  JsonValue root;
  const int errors = reader.Parse(bytes.data(), bytes.size(), &root);

  std::string out =
      "errors=" + std::to_string(errors) + " warnings=" + std::to_string(reader.GetWarnings().GetCount()) + "\n";
  for (const wxString& m : reader.GetErrors()) AppendMessage(out, m);
  for (const wxString& m : reader.GetWarnings()) AppendMessage(out, m);
  if (dump) out += JsonDump(root) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) return 2;
  return errors == 0 ? 0 : 1;
}
