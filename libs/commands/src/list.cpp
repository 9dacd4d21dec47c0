// The proxy list's commands: arguments read here, bodies run on the blocking pool.
#include "kavrel/core/list/list.hpp"
#include "bind.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/core/list/add.hpp"
#include "kavrel/core/list/bulk.hpp"
#include "kavrel/core/list/copy.hpp"
#include "kavrel/core/list/delete.hpp"
#include "kavrel/core/list/edit.hpp"
#include "kavrel/core/list/import.hpp"

#include <fmt/format.h>

namespace kavrel::commands {

namespace {

// The shared ending of the commands that answer with a single row, so add, edit and link changes
// write it the same way.
Answer reply_row(std::expected<core::ProxyRow, std::string> result) {
    return reply(std::move(result), core::proxy_row_reply);
}

// The bare decimal digits are already valid JSON: a count of 42 is answered as 42, without quotes.
Answer reply_count(const std::expected<std::uint64_t, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return std::to_string(result.value());
}

Bound bind_list(const Args& args) {
    KAVREL_READ_ARG(filter, args.required("filter", core::read_proxy_filter));
    return on_pool([filter = *filter](core::AppCore& c) { return core::list_proxies(c, filter); });
}

Bound bind_rows(const Args& args) {
    KAVREL_READ_ARG(ids, args.ids("ids"));
    // The page asks for the rows it shows, a window at a time.
    if (ids->size() > core::kRowsAtOnce)
        return std::unexpected(
            invalid_args("proxy_rows", json::Error{fmt::format("more than {} ids", core::kRowsAtOnce), {}}));
    // A list over kRowsAtOnce was refused above, while binding, so it takes no place on the pool.
    return on_pool([ids = std::move(*ids)](core::AppCore& c) { return core::proxy_rows(c, ids); });
}

Bound bind_changes(const Args& args) {
    KAVREL_READ_ARG(since, args.required("since", read_u64));
    // The changes go to their writer directly, with no error case for reply() to pass on; the
    // stated return type turns the text into an Answer.
    return on_pool([since = *since](core::AppCore& c) -> Answer {
        return core::changes_to_json(core::proxy_changes(c, since));
    });
}

// Called once, at registration, and only builds the Job; the groups are read from the core when a
// call runs it. on_pool moves the body out as it runs, so no_args gives each call its own copy of
// the Job.
Job groups() {
    return on_pool([](core::AppCore& c) { return reply(core::groups(c), core::groups_to_json); });
}

Job count() {
    return on_pool([](core::AppCore& c) { return reply_count(core::proxy_count(c)); });
}

Bound bind_import(const Args& args) {
    KAVREL_READ_ARG(text, args.required("text", read_string));
    KAVREL_READ_ARG(group, args.optional("group", read_string));
    KAVREL_READ_ARG(plain, args.required("defaultPlain", core::read_plain_line_kind));
    // The text is moved because a pasted import can be long. *group removes only the layer that
    // carries a read error, so what args.optional gives for an absent group reaches the core as it
    // is.
    return on_pool([text = std::move(*text), group = *group, plain = *plain](core::AppCore& c) {
        return reply(core::import_proxies(c, text, group, plain), core::import_report_to_json);
    });
}

Bound bind_update(const Args& args) {
    // Arguments are read in this order and the first failure is the answer, so a bad id hides a
    // bad name. The job is not built until all four are read.
    KAVREL_READ_ARG(id, args.required("id", read_i64));
    KAVREL_READ_ARG(name, args.required("name", read_string));
    KAVREL_READ_ARG(group, args.optional("group", read_string));
    KAVREL_READ_ARG(note, args.optional("note", read_string));
    return on_pool([id = *id, name = *name, group = *group, note = *note](core::AppCore& c) {
        return answer_null(core::update_proxy(c, id, name, group, note));
    });
}

Bound bind_get_edit(const Args& args) {
    KAVREL_READ_ARG(id, args.required("id", read_i64));
    return on_pool([id = *id](core::AppCore& c) {
        return reply(core::get_proxy_edit(c, id), core::proxy_edit_to_json);
    });
}

Bound bind_parse_line(const Args& args) {
    KAVREL_READ_ARG(line, args.required("line", read_string));
    KAVREL_READ_ARG(plain, args.required("defaultPlain", core::read_plain_line_kind));
    // Parsing gets only the line and the kind for plain lines; the core is left unnamed because
    // the body does not use it.
    return on_pool([line = *line, plain = *plain](core::AppCore&) {
        return reply(core::parse_proxy_line(line, plain), core::pasted_proxy_to_json);
    });
}

Bound bind_add(const Args& args) {
    // The form is read while binding, before run() looks at the lock, so a form that does not read
    // gives an argument error even when locked.
    KAVREL_READ_ARG(form, args.required("form", core::read_proxy_form));
    return on_pool([form = *form](core::AppCore& c) { return reply_row(core::add_proxy(c, form)); });
}

Bound bind_add_link(const Args& args) {
    KAVREL_READ_ARG(link, args.required("link", read_string));
    KAVREL_READ_ARG(name, args.optional("name", read_string));
    KAVREL_READ_ARG(group, args.optional("group", read_string));
    KAVREL_READ_ARG(note, args.optional("note", read_string));
    return on_pool([link = *link, name = *name, group = *group, note = *note](core::AppCore& c) {
        return reply_row(core::add_proxy_link(c, link, name, group, note));
    });
}

Bound bind_edit(const Args& args) {
    KAVREL_READ_ARG(id, args.required("id", read_i64));
    KAVREL_READ_ARG(form, args.required("form", core::read_proxy_form));
    return on_pool(
        [id = *id, form = *form](core::AppCore& c) { return reply_row(core::edit_proxy(c, id, form)); });
}

Bound bind_replace_link(const Args& args) {
    KAVREL_READ_ARG(id, args.required("id", read_i64));
    KAVREL_READ_ARG(link, args.required("link", read_string));
    return on_pool([id = *id, link = *link](core::AppCore& c) {
        // Answers with the row as edit_proxy does, so both kinds of change reach the page in one
        // shape.
        return reply_row(core::replace_proxy_link(c, id, link));
    });
}

Bound bind_bulk(const Args& args) {
    // The ids do not count towards the 64 values this command may hold, since parse_with_ids takes
    // them straight from the text and charges only their bytes. The edit beside them does count.
    KAVREL_READ_ARG(ids, args.ids("ids"));
    KAVREL_READ_ARG(edit, args.required("edit", core::read_bulk_edit));
    return on_pool([ids = std::move(*ids), edit = *edit](core::AppCore& c) {
        return reply(core::bulk_edit(c, ids, edit), core::bulk_report_to_json);
    });
}

Bound bind_copy(const Args& args) {
    KAVREL_READ_ARG(ids, args.ids("ids"));
    // The ids are moved at each step, from the arguments to the Job and from there to the pool's
    // work, so a long list is not duplicated on the way.
    return on_pool(
        [ids = std::move(*ids)](core::AppCore& c) { return reply_count(core::copy_proxies(c, ids)); });
}

Bound bind_delete(const Args& args) {
    KAVREL_READ_ARG(ids, args.ids("ids"));
    return on_pool(
        [ids = std::move(*ids)](core::AppCore& c) { return reply_count(core::delete_proxies(c, ids)); });
}

Bound bind_set_link(const Args& args) {
    KAVREL_READ_ARG(id, args.required("id", read_i64));
    // Optional here, unlike the link of replace_proxy_link: a call without one is not an argument
    // error, and the core decides what it means.
    KAVREL_READ_ARG(link, args.optional("link", read_string));
    return on_pool([id = *id, link = *link](core::AppCore& c) {
        return reply_row(core::set_ip_change_link(c, id, link));
    });
}

// Takes no ids: which proxies go is settled in the core when the job runs, and the answer is a
// report rather than the plain count delete_proxies gives.
Job delete_dead() {
    return on_pool(
        [](core::AppCore& c) { return reply(core::delete_dead_proxies(c), core::dead_purge_to_json); });
}

}  // namespace

// A name passed to bounded() needs a row in kBounds, and a name may be added only once; either
// mistake throws std::logic_error while the table is built. A command whose body reads an argument
// must not use no_args, which refuses anything but the empty object. Each command here is Locked,
// so run() calls ensure_unlocked after binding and before the job.
void register_list_commands(Table& table) {
    table.add(bounded({"list_proxies", Guard::Locked, bind_list}));
    table.add(bounded({"proxy_changes", Guard::Locked, bind_changes}));
    table.add(bounded({"proxy_rows", Guard::Locked, bind_rows}));
    table.add(no_args("groups", Guard::Locked, groups()));
    table.add(no_args("proxy_count", Guard::Locked, count()));
    table.add(bounded({"import_proxies", Guard::Locked, bind_import}));
    table.add(bounded({"update_proxy", Guard::Locked, bind_update}));
    table.add(bounded({"get_proxy_edit", Guard::Locked, bind_get_edit}));
    table.add(bounded({"parse_proxy_line", Guard::Locked, bind_parse_line}));
    table.add(bounded({"add_proxy", Guard::Locked, bind_add}));
    table.add(bounded({"add_proxy_link", Guard::Locked, bind_add_link}));
    table.add(bounded({"edit_proxy", Guard::Locked, bind_edit}));
    table.add(bounded({"replace_proxy_link", Guard::Locked, bind_replace_link}));
    table.add(bounded({"bulk_edit_proxies", Guard::Locked, bind_bulk}));
    table.add(bounded({"copy_proxies", Guard::Locked, bind_copy}));
    table.add(bounded({"delete_proxies", Guard::Locked, bind_delete}));
    table.add(bounded({"set_ip_change_link", Guard::Locked, bind_set_link}));
    table.add(no_args("delete_dead_proxies", Guard::Locked, delete_dead()));
}

}  // namespace kavrel::commands
