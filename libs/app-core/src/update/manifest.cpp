/*
 * Reads the update feed's manifest and decides whether a download address, a package signature or
 * a patch is acceptable. read_manifest looks at shape alone: a missing or mistyped field fails the
 * whole manifest, and the file's URL, size, hash and signature come out unchecked, so they must
 * pass check_download_url and verify_package_signature before use. The patch travels along as raw
 * JSON until check_manifest_patch judges it, where a defect costs the patch and not the manifest.
 */
#include "kavrel/core/update/manifest.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "kavrel/json/parse.hpp"
#include "kavrel/update_sign/hash.hpp"
#include "kavrel/url/form.hpp"

namespace kavrel::core::update {

namespace {

using Fail = std::unexpected<std::string>;
// The one answer of read_manifest to bad input; it does not tell which field was at fault.
Fail odd() {
    return Fail(std::string(kOdd));
}

std::optional<std::string> text_of(const json::Value& v) {
    if (!v.is_string()) return std::nullopt;
    return v.text;
}

// A non-negative integer within 64 bits; a fraction or a negative number is a type error.
std::optional<std::uint64_t> size_of(const json::Value& v) {
    if (v.type != json::Type::Uint) return std::nullopt;
    return v.uinteger;
}

// The members of an object by key; nullopt when a key repeats (strict) or the value is no object.
std::optional<std::vector<const json::Member*>> members(const json::Value& v, bool strict) {
    if (!v.is_object()) return std::nullopt;
    std::set<std::string_view> seen;
    // These pointers, like the key views in seen, point into v, so v must outlive the result.
    std::vector<const json::Member*> out;
    for (const auto& m : v.object) {
        if (!seen.insert(m.key).second) {
            if (strict) return std::nullopt;
            // Without strict the last value of a repeated key counts: {"a":1,"b":2,"a":3} loses
            // its first a and gives b=2, a=3.
            std::erase_if(out, [&](const json::Member* e) { return e->key == m.key; });
        }
        out.push_back(&m);
    }
    return out;
}

// nullptr means the key is absent. A JSON null is found and returned like other values, so
// optional fields need their own is_null test.
const json::Value* field(const std::vector<const json::Member*>& ms, std::string_view key) {
    for (const auto* m : ms)
        if (m->key == key) return &m->value;
    return nullptr;
}

// What the full package and the patch have in common: types are checked by then, contents are not.
struct FileFields {
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::string signature;
};

// All or nothing: one field that is absent or of the wrong type gives nullopt.
std::optional<FileFields> read_file_fields(const std::vector<const json::Member*>& ms) {
    const json::Value* url = field(ms, "url");
    const json::Value* size = field(ms, "coByte");
    const json::Value* sha = field(ms, "sha256");
    const json::Value* sig = field(ms, "chuKy");
    if (!url || !size || !sha || !sig) return std::nullopt;
    auto u = text_of(*url);
    auto n = size_of(*size);
    auto h = text_of(*sha);
    auto s = text_of(*sig);
    if (!u || !n || !h || !s) return std::nullopt;
    return FileFields{*u, *n, *h, *s};
}

// An empty package is refused; one of exactly kMaxPackageSize still passes.
bool size_ok(std::uint64_t n) {
    return n >= 1 && n <= kMaxPackageSize;
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    json::ParseOptions options;
    options.max_depth = 64;
    auto doc = json::parse(text, options);
    if (!doc) return odd();
    auto top = members(*doc, true);
    if (!top) return odd();
    const json::Value* app = field(*top, "ungDung");
    const json::Value* version = field(*top, "phienBan");
    const json::Value* notes = field(*top, "ghiChu");
    const json::Value* file = field(*top, "tep");
    const json::Value* patch = field(*top, "banVa");
    if (!app || !version || !file) return odd();
    Manifest m;
    auto a = text_of(*app);
    auto v = text_of(*version);
    if (!a || !v) return odd();
    m.app = *a;
    m.version = *v;
    // Absent and null both mean no notes, but notes of another type refuse the manifest.
    if (notes && !notes->is_null()) {
        auto n = text_of(*notes);
        if (!n) return odd();
        m.notes = *n;
    }
    auto file_members = members(*file, true);
    if (!file_members) return odd();
    auto f = read_file_fields(*file_members);
    if (!f) return odd();
    m.file = ManifestFile{f->url, f->size, f->sha256, f->signature};
    // Not looked into here, so a malformed patch leaves the full package usable.
    if (patch && !patch->is_null()) m.patch = *patch;
    return m;
}

std::expected<url::Url, std::string> check_download_url(std::string_view text, const url::Url& anchor,
                                                        std::string_view app, std::string_view version,
                                                        bool partial) {
    Fail bad{std::string(kBadDownloadUrl)};
    auto u = url::parse(text);
    if (!u || !url::same_origin(*u, anchor)) return bad;
    if (!u->username.empty() || !u->password.empty()) return bad;
    // The address is the root of the origin plus a query; a deeper path or a fragment, even an
    // empty one, is refused.
    if (u->path != "/" || u->fragment) return bad;
    auto pairs = u->query ? url::form_pairs(*u->query) : std::vector<std::pair<std::string, std::string>>{};
    std::vector<std::pair<std::string, std::string>> want{
        {"r", "tai-cong-khai"}, {"ung-dung", std::string(app)}, {"so", std::string(version)}};
    if (partial) want.emplace_back("loai", "ban-va");
    // Sorting makes the order of the pairs irrelevant but keeps repeats, so the query must hold
    // exactly the wanted pairs: a second "so" with the same version, or an unknown name, makes the
    // lists differ.
    std::sort(pairs.begin(), pairs.end());
    std::sort(want.begin(), want.end());
    if (pairs != want) return bad;
    return *u;
}

namespace {
// An unusable key has its own message, apart from a signature that does not fit. The default
// refuses whatever is not Valid, including an outcome added to the enum later.
std::expected<void, std::string> decide(update_sign::VerifyOutcome outcome, std::string_view refused) {
    switch (outcome) {
        case update_sign::VerifyOutcome::Valid:
            return {};
        case update_sign::VerifyOutcome::BadKey:
            return std::unexpected(std::string(kBadKey));
        default:
            return std::unexpected(std::string(refused));
    }
}
}  // namespace

// The message is rebuilt from the caller's values, so a signature given for another app, version
// or hash does not verify.
std::expected<void, std::string> verify_package_signature(std::string_view key, std::string_view app,
                                                          std::string_view version, std::string_view sha256,
                                                          const update_sign::Signature& signature) {
    auto message = update_sign::signed_message_for(app, version, sha256);
    return decide(update_sign::verify(key, message, signature), kBadPackageSignature);
}

// The required files are part of the message too, so changing one name or hash in the list breaks
// the signature.
std::expected<void, std::string> verify_patch_signature(std::string_view key, std::string_view app,
                                                        std::string_view version, std::string_view sha256,
                                                        const update_sign::RequiredFiles& required_files,
                                                        const update_sign::Signature& signature) {
    auto message = update_sign::patch_message_for(app, version, sha256, required_files);
    return decide(update_sign::verify(key, message, signature), kBadPatchSignature);
}

std::optional<VerifiedPatch> check_manifest_patch(const json::Value& value, const url::Url& anchor,
                                                  std::string_view version, std::string_view key,
                                                  std::string_view app) {
    // Repeated keys are tolerated inside the patch, unlike in the manifest around it; the last one
    // counts, here and in the required files.
    auto ms = members(value, false);
    if (!ms) return std::nullopt;
    auto f = read_file_fields(*ms);
    const json::Value* req = field(*ms, "yeuCau");
    if (!f || !req) return std::nullopt;
    auto req_members = members(*req, false);
    // Counted after repeats are merged: eleven entries of which two share a name count as ten and
    // pass.
    if (!req_members || req_members->empty() || req_members->size() > 10) return std::nullopt;
    update_sign::RequiredFiles required_files;
    for (const auto* m : *req_members) {
        auto hash = text_of(m->value);
        if (!update_sign::is_required_name(m->key) || !hash || !update_sign::is_sha256_hex(*hash))
            return std::nullopt;
        required_files[m->key] = *hash;
    }
    if (!size_ok(f->size) || !update_sign::is_sha256_hex(f->sha256)) return std::nullopt;
    auto signature = update_sign::decode_signature(f->signature);
    if (!signature) return std::nullopt;
    // The last argument demands the extra loai=ban-va pair, so the address of a full package is
    // not taken for a patch.
    auto u = check_download_url(f->url, anchor, app, version, true);
    if (!u) return std::nullopt;
    // Last gate before a VerifiedPatch exists: the hashes signed here are the very ones handed out
    // below.
    if (!verify_patch_signature(key, app, version, f->sha256, required_files, *signature))
        return std::nullopt;
    return VerifiedPatch{std::move(*u), f->size, f->sha256, *signature, std::move(required_files)};
}

}  // namespace kavrel::core::update
