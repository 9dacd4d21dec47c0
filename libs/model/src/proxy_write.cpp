// Writing of the proxy records from the tables in records.hpp: compact, every key in declaration order,
// absent values as null. The text of a protocol feeds the stored dedupe hash, so nothing here may change its
// bytes.
#include "kavrel/model/proxy_json.hpp"
#include "records.hpp"

namespace kavrel::model {

namespace detail {

namespace {

// Tests presence, not truth: an optional holding 0 is written as 0, and only an empty one becomes
// null. The held value goes back through write_value, so its type picks the output form.
template <class Optional>
void optional_value(json::Writer& w, const Optional& v) {
    if (v)
        write_value(w, *v);
    else
        w.null();
}

// r: a std::optional or a Boxed record.
template <class Optional>
void optional_record(json::Writer& w, const Optional& r) {
    // The held record's own write opens and closes its object, so nothing is wrapped around it
    // here.
    if (r)
        write(w, *r);
    else
        w.null();
}

}  // namespace

void write_value(json::Writer& w, const std::string& v) {
    w.string(v);
}
void write_value(json::Writer& w, const Indirect<std::string>& v) {
    w.string(*v);
}
void write_value(json::Writer& w, const std::optional<std::string>& v) {
    optional_value(w, v);
}
void write_value(json::Writer& w, const Boxed<std::string>& v) {
    optional_value(w, v);
}
void write_value(json::Writer& w, bool v) {
    w.boolean(v);
}
void write_value(json::Writer& w, std::uint16_t v) {
    w.uinteger(v);
}
void write_value(json::Writer& w, std::uint32_t v) {
    w.uinteger(v);
}
void write_value(json::Writer& w, const std::optional<std::uint32_t>& v) {
    optional_value(w, v);
}
// An empty list is written as [], since a plain vector has no absent state.
void write_value(json::Writer& w, const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
}
// The bytes go out as an array of numbers, so 1, 2, 3 becomes [1,2,3]. An absent value gives null
// while a present but empty one gives [], and the two stay distinct in the text.
void write_value(json::Writer& w, const Boxed<std::vector<std::uint8_t>>& v) {
    if (!v) {
        w.null();
        return;
    }
    w.begin_array();
    for (auto b : *v) w.uinteger(b);
    w.end_array();
}
void write_value(json::Writer& w, const std::optional<Reality>& v) {
    optional_record(w, v);
}
void write_value(json::Writer& w, const Boxed<Tls>& v) {
    optional_record(w, v);
}
// Unlike the Boxed form there is no null branch: the value is dereferenced unchecked and must be
// there.
void write_value(json::Writer& w, const Indirect<Tls>& v) {
    write(w, *v);
}
void write_value(json::Writer& w, const Boxed<Transport>& v) {
    optional_record(w, v);
}
void write_value(json::Writer& w, const Protocol& v) {
    write(w, v);
}

}  // namespace detail

namespace {

template <class T>
void write_record(json::Writer& w, const T& r) {
    w.begin_object();
    detail::write_fields(w, r);
    w.end_object();
}

// Puts the tag and the alternative's fields in one flat object, for example
// {"type":"ws","path":...,"host":...}. The tag is written first, and moving it would change the
// hashed text.
template <class V>
void write_tagged(json::Writer& w, const V& v) {
    w.begin_object();
    w.key("type").string(detail::kTags<V>[v.index()]);
    std::visit([&](const auto& alt) { detail::write_fields(w, alt); }, v);
    w.end_object();
}

}  // namespace

// The view points at a literal in the record tables, so it stays valid after p is gone.
std::string_view protocol_tag(const Protocol& p) {
    return detail::kTags<Protocol>[p.index()];
}
std::string_view transport_tag(const Transport& t) {
    return detail::kTags<Transport>[t.index()];
}

void write(json::Writer& w, const Reality& r) {
    write_record(w, r);
}

void write(json::Writer& w, const Tls& t) {
    write_record(w, t);
}

void write(json::Writer& w, const Transport& t) {
    write_tagged(w, t);
}

void write(json::Writer& w, const Protocol& p) {
    write_tagged(w, p);
}

void write(json::Writer& w, const Proxy& p) {
    write_record(w, p);
}

std::string to_json(const Proxy& p) {
    json::Writer w;
    write(w, p);
    return std::move(w).str();
}

// Covers only the tag and the protocol's own fields. Two proxies that differ just in name, server
// or port give the same text here.
std::string to_json(const Protocol& p) {
    json::Writer w;
    write(w, p);
    return std::move(w).str();
}

}  // namespace kavrel::model
