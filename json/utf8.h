#pragma once
// UTF-8 for the JSON layer: encoding one code point, and the strict decoding
// (RFC 3629) that JSON text needs. Pure functions; any thread.
#include <cstdint>
#include <string>

// Appends the UTF-8 form of cp (up to U+10FFFF, surrogates included).
void AppendUtf8(std::string& out, uint32_t cp);

// Decodes in into out, one wchar_t per code point. False, with out
// unspecified, at the first ill-formed sequence: overlong forms, surrogates
// and code points above U+10FFFF are ill-formed.
bool DecodeUtf8(const std::string& in, std::wstring& out);
