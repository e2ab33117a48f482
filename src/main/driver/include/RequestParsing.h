#pragma once
// Readers of the parts of an HTTP request the update routes look at.
#include <cstddef>
#include <cstdint>
#include <string>

#include <websocketpp/http/request.hpp>

namespace orlix::driver {

// Leading base-10 integer of text (white space and a sign allowed); -1 when
// there is none or it does not fit 32 bits signed. *end: characters consumed.
int32_t try_stoui(const std::string& text, size_t* end);
// A path segment "/<number>"; *end indexes the first character after it.
int32_t tokint(const std::string& text, size_t* end);
// Whether the request's Content-Length (if any) tells the body's length the
// way the endpoint reads it.
bool declaresPlainLength(const websocketpp::http::parser::request& request);

}  // namespace orlix::driver
