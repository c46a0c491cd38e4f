#pragma once
// Command lines for the scriptable client (tools/python_client) that send the
// client's folder-move reports, with their payloads as the protocol gives
// them (big-endian numbers, zero-terminated strings, in hex).
//
// Thread rule: thread-safe (pure functions).
#include <cstdio>
#include <string>

namespace client_commands {

inline std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}
inline std::string Str(const std::string& s) { return Hex(s) + "00"; }
inline std::string U16(int v) { return Hex(std::string{char(v >> 8), char(v & 0xff)}); }
inline std::string Begin() { return "send 16"; }
inline std::string Started(const std::string& s, const std::string& d) { return "send 17 " + Str(s) + Str(d); }
inline std::string Finished(int result, const std::string& s, const std::string& d) {
  return "send 18 " + U16(result) + Str(s) + Str(d);
}
inline std::string Queued() { return "send 19"; }

}  // namespace client_commands
