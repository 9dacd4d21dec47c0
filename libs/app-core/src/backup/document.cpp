#include "kavrel/core/backup/document.hpp"

#include <algorithm>
#include <limits>

#include "kavrel/core/secret.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy_json.hpp"

namespace kavrel::core {

namespace {

constexpr std::size_t kMaxDepth = 128;

// The last member with this key: a repeated key counts by its last occurrence.
const json::Value* last_member(const json::Value& object, std::string_view key) {
    const json::Value* found = nullptr;
    for (const auto& m : object.object)
        if (m.key == key) found = &m.value;
    return found;
}

json::Value* last_member(json::Value& object, std::string_view key) {
    json::Value* found = nullptr;
    for (auto& m : object.object)
        if (m.key == key) found = &m.value;
    return found;
}

// Counts what indent_json would write, for the size of a document not yet built.
struct Counter {
    std::size_t size = 0;
    void push_back(char) { ++size; }
    void append(std::size_t n, char) { size += n; }
    void append(std::string_view s) { size += s.size(); }
};

template <class Out>
void newline(Out& out, std::size_t depth) {
    out.push_back('\n');
    out.append(2 * depth, ' ');
}

// Lays compact JSON out with two blanks per level, as if it stood at depth levels into a document.
template <class Out>
void indent_into(Out& out, std::string_view in, std::size_t depth) {
    bool in_string = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (in_string) {
            out.push_back(c);
            if (c == '\\')
                out.push_back(in[++i]);
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                out.push_back(c);
                break;
            case '{':
            case '[':
                out.push_back(c);
                if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
                    out.push_back(in[++i]);
                } else {
                    newline(out, ++depth);
                }
                break;
            case '}':
            case ']':
                newline(out, --depth);
                out.push_back(c);
                break;
            case ',':
                out.push_back(c);
                newline(out, depth);
                break;
            case ':':
                out.append(": ");
                break;
            default:
                out.push_back(c);
        }
    }
}

// The format number: a non-negative integer of any size, one beyond 64 bits read as the largest 64-bit
// number (the reader keeps such an integer as a fraction, with its digits as written).
std::optional<std::uint64_t> format_number(const json::Value& v) {
    if (v.type == json::Type::Uint) return v.uinteger;
    if (v.type == json::Type::Float && import::ascii_digits(v.text))
        return std::numeric_limits<std::uint64_t>::max();
    return std::nullopt;
}

bool optional_text(const json::Value* v, std::optional<std::string>& out) {
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->text;
    return true;
}

}  // namespace

std::string indent_json(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    indent_into(out, in, 0);
    return out;
}

void write_backup_entry(json::Writer& w, const BackupProxy& p) {
    w.begin_object();
    w.key("proxy");
    model::write(w, p.proxy);
    w.key("group").string_or_null(p.group);
    w.key("note").string_or_null(p.note);
    w.key("tags").begin_array();
    for (const auto& t : p.tags) w.string(t);
    w.end_array();
    if (p.ip_change_link) w.key("ipChangeLink").string(*p.ip_change_link);
    w.end_object();
}

std::size_t backup_entry_size(std::string_view entry) {
    // The entries stand three levels deep, each after a comma (but the first), a line break and four blanks.
    Counter c;
    indent_into(c, entry, 2);
    return c.size + 6;
}

std::uint64_t backup_document_size(std::uint64_t empty, std::uint64_t count, std::uint64_t entry_bytes) {
    // "[]" opens into "[", the entries, a line break, two blanks and "]".
    return count == 0 ? empty : empty + 2 + entry_bytes;
}

namespace {

// The document with an empty proxies list.
std::string empty_document(std::string_view settings_json, std::string_view app_version,
                           std::uint64_t created_at) {
    json::Writer w;
    w.begin_object();
    w.key("format").string(kBackupFormat);
    w.key("version").uinteger(1);
    w.key("createdAt").uinteger(created_at);
    w.key("appVersion").string(app_version);
    w.key("proxies").begin_array();
    w.end_array();
    w.key("settings").raw(settings_json);
    w.end_object();
    return indent_json(std::move(w).str());
}

// The entries are laid out run by run into the empty document's list, so that they are never held twice;
// written(run) is told of each run once it is in.
template <class Runs, class Written>
void append_document(std::string& out, Runs& entry_runs, std::string_view settings_json,
                     std::string_view app_version, std::uint64_t created_at, const Written& written) {
    const std::string empty = empty_document(settings_json, app_version, created_at);
    // A line break inside a string is written escaped, so this is the list's own line.
    constexpr std::string_view kList = "\n  \"proxies\": [";
    const std::size_t open = empty.find(kList) + kList.size();
    out.append(empty, 0, open);
    bool any = false;
    for (auto& run : entry_runs) {
        if (run.empty()) continue;
        if (any) out.push_back(',');
        newline(out, 2);
        indent_into(out, run, 2);
        any = true;
        written(run);
    }
    if (any) newline(out, 1);
    out.append(empty, open);
}

}  // namespace

std::string write_backup_document(std::span<const std::string> entry_runs, std::string_view settings_json,
                                  std::string_view app_version, std::uint64_t created_at) {
    std::string document;
    append_document(document, entry_runs, settings_json, app_version, created_at, [](const std::string&) {});
    return document;
}

void append_backup_document(std::string& out, std::span<std::string> entry_runs,
                            std::string_view settings_json, std::string_view app_version,
                            std::uint64_t created_at, const std::function<void(std::size_t)>& progress) {
    append_document(out, entry_runs, settings_json, app_version, created_at, [&](std::string& run) {
        wipe(run);
        run.shrink_to_fit();
        if (progress) progress(out.size());
    });
}

std::string write_backup_document(const std::vector<BackupProxy>& proxies, std::string_view settings_json,
                                  std::string_view app_version, std::uint64_t created_at) {
    json::Writer entries;
    for (const auto& p : proxies) write_backup_entry(entries, p);
    std::string run = std::move(entries).str();
    std::string document = write_backup_document(std::span(&run, 1), settings_json, app_version, created_at);
    wipe(run);
    return document;
}

namespace {

// A JSON integer of more digits than the largest 64-bit number has: its size alone says it is above it.
bool long_integer(std::string_view token) {
    return token.size() > 20 && token[0] != '0' && import::ascii_digits(token);
}

}  // namespace

std::expected<BackupRead, BackupError> check_backup_json(
    std::string_view bytes, const std::function<void(std::size_t checked)>& progress) {
    const std::size_t skipped = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    bytes.remove_prefix(skipped);
    std::size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || bytes[first] != '{')
        return std::unexpected(backup_error::NotBackup{});

    // The whole text is checked in one pass, numbers included, as reading its values would check them, and
    // the proxy entries are found in the same pass: they stay texts, read one at a time, so a large document
    // is never held as values at once. A number out of range fails that pass; the text is then checked
    // without numbers and each member on its own, so that a format number of hundreds of digits still reads
    // as a newer format.
    json::ParseOptions options;
    options.max_depth = kMaxDepth;
    options.outline_numbers = true;
    options.outline_items_of = "proxies";
    if (progress) options.progress = [&](std::size_t read) { progress(skipped + read); };
    auto outline = json::parse_outline(bytes, options);
    const bool numbers_checked = outline.has_value();
    if (!numbers_checked) {
        options.outline_numbers = false;
        outline = json::parse_outline(bytes, options);
    }
    if (!outline) return std::unexpected(backup_error::Corrupt{});
    json::ParseOptions member_options;
    member_options.max_depth = kMaxDepth - 1;
    json::Value doc;
    doc.type = json::Type::Object;
    std::vector<std::string_view> entries = std::move(outline->member_items);
    for (const json::RawMember& raw : outline->members) {
        json::Member& member = doc.object.emplace_back();
        member.key = raw.key;
        if (raw.key == "proxies" && raw.text.starts_with('[')) {
            member.value.type = json::Type::Array;
            if (numbers_checked) continue;
            json::ParseOptions list_options = member_options;
            list_options.outline_numbers = true;
            auto list = json::parse_outline(raw.text, list_options);
            if (!list) return std::unexpected(backup_error::Corrupt{});
            continue;
        }
        // A format number too long for the reader reads as the smallest integer above 64 bits, which reads
        // the same.
        std::string_view text =
            raw.key == "version" && long_integer(raw.text) ? "18446744073709551616" : raw.text;
        auto value = json::parse(text, member_options);
        if (!value) return std::unexpected(backup_error::Corrupt{});
        member.value = std::move(*value);
    }

    const json::Value* format = last_member(doc, "format");
    if (format == nullptr || !format->is_string() || format->text != kBackupFormat)
        return std::unexpected(backup_error::NotBackup{});
    const json::Value* version = last_member(doc, "version");
    auto number = version ? format_number(*version) : std::nullopt;
    if (!number) return std::unexpected(backup_error::Corrupt{});
    if (*number > 1) {
        auto shown = std::min<std::uint64_t>(*number, std::numeric_limits<std::uint32_t>::max());
        return std::unexpected(backup_error::Newer{static_cast<std::uint32_t>(shown)});
    }

    BackupRead read;
    if (const json::Value* created = last_member(doc, "createdAt"); created && !created->is_null()) {
        if (created->type != json::Type::Uint) return std::unexpected(backup_error::Corrupt{});
        read.created_at = created->uinteger;
    }
    if (const json::Value* list = last_member(doc, "proxies"); list && !list->is_array())
        return std::unexpected(backup_error::Corrupt{});
    read.proxies = std::move(entries);
    if (json::Value* settings = last_member(doc, "settings"); settings && !settings->is_null())
        read.settings = std::move(*settings);
    return read;
}

std::expected<BackupProxy, EntryRefusal> read_backup_proxy(std::string_view text) {
    const std::unexpected<EntryRefusal> unreadable(EntryUnreadable{});
    json::ParseOptions options;
    options.max_depth = kMaxDepth - 2;
    auto parsed = json::parse(text, options);
    if (!parsed) return unreadable;
    const json::Value& entry = *parsed;
    if (!entry.is_object()) return unreadable;
    const json::Value* proxy = last_member(entry, "proxy");
    if (proxy == nullptr) return unreadable;
    auto read = model::read_proxy(*proxy);
    if (!read) return unreadable;
    BackupProxy out{std::move(*read), {}, {}, {}, {}};
    if (!optional_text(last_member(entry, "group"), out.group) ||
        !optional_text(last_member(entry, "note"), out.note) ||
        !optional_text(last_member(entry, "ipChangeLink"), out.ip_change_link))
        return unreadable;
    if (const json::Value* tags = last_member(entry, "tags")) {
        if (!tags->is_array()) return unreadable;
        for (const auto& t : tags->array) {
            if (!t.is_string()) return unreadable;
            out.tags.push_back(t.text);
        }
    }
    if (auto fault = model::check_keys(out.proxy.protocol)) return std::unexpected(*fault);
    return out;
}

}  // namespace kavrel::core
