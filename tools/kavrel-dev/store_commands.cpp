// Subcommands over the GUI program's stored state: settings.json and the proxy store.
#include <cstdio>
#include <memory>
#include <string_view>

#include "commands.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/secret_sealer.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "output.hpp"

namespace kavrel::dev {

int settings_load(const Args& args) {
    if (!args.empty()) return fail("usage: settings-load < settings.json", 2);
    auto read = core::parse_settings(read_stdin());
    // The program runs on the defaults when the file is refused; say why on the side.
    if (!read) fail(read.error().text(), 0);
    return print(json::dump_pretty(read.value_or(core::Settings{}).to_json()));
}

int store_check(const Args& args) {
    if (args.size() != 2) return fail("usage: store-check DB KEYFILE", 2);
    auto st = store::ProxyStore::open(args[0], std::make_unique<platform::SodiumSealer>(args[1]));
    if (!st) return fail(store::to_text(st.error()));
    auto all = st->list({});
    if (!all) return fail(store::to_text(all.error()));
    auto groups = st->group_counts();
    if (!groups) return fail(store::to_text(groups.error()));
    json::Doc doc = json::Doc::object();
    doc["proxies"] = all->size();
    doc["groups"] = json::Doc::object();
    for (const auto& g : *groups) doc["groups"][g.name] = g.count;
    return print(json::dump(doc));
}

}  // namespace kavrel::dev
