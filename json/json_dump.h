#pragma once
// The RFC 8259 text of a value, without blanks: members in code-point order
// of their keys, integers as they are stored, doubles in their shortest
// round-trip form (with ".0" when that has neither '.' nor 'e'), memory
// buffers as upper-case hex strings. Invalid values and non-finite doubles
// have no JSON form and print as null.
//
// Thread rule: one thread at a time, with the value.
#include <string>

#include "json/json_value.h"

std::string JsonDump(const JsonValue& value);
