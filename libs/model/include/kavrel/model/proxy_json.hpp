#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy.hpp"

namespace kavrel::model {

// Reading from a parsed value. Errors carry a position when the failing value has one; errors from inside a
// tagged variant's body carry none (the caller places them at the end of the variant's object).
std::expected<Proxy, json::Error> read_proxy(const json::Value& v);
std::expected<Protocol, json::Error> read_protocol(const json::Value& v);
std::expected<Tls, json::Error> read_tls(const json::Value& v);
std::expected<Reality, json::Error> read_reality(const json::Value& v);
std::expected<Transport, json::Error> read_transport(const json::Value& v);

// Reading from JSON text: syntax errors and record errors, as "{message} at line {l} column {c}" by text().
std::expected<Proxy, json::Error> parse_proxy(std::string_view text);
std::expected<Protocol, json::Error> parse_protocol(std::string_view text);

// Compact JSON, keys in declaration order, absent values as null.
void write(json::Writer& w, const Proxy& p);
void write(json::Writer& w, const Protocol& p);
void write(json::Writer& w, const Tls& t);
void write(json::Writer& w, const Reality& r);
void write(json::Writer& w, const Transport& t);
std::string to_json(const Proxy& p);
std::string to_json(const Protocol& p);

// Tag names in index order.
std::string_view protocol_tag(const Protocol& p);
std::string_view transport_tag(const Transport& t);

}  // namespace kavrel::model
