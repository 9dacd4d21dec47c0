// The service as a whole, as root, in network namespaces of its own: a "server" namespace runs sing-box as a
// SOCKS proxy that wants a password and an HTTP server that answers with its caller's address; a "client"
// namespace, joined to it by a veth pair, runs kavrel-service --console, which the test drives over its
// socket.
#include <algorithm>
#include <cctype>

#include "fixture.hpp"

namespace kavrel::service_test {
namespace {

TEST_F(ServiceTest, ConnectsTheWholeNamespaceThroughTheProxy) {
    start_service();
    const auto& ns = world_->client().name();
    // Without a session the client reaches the target directly, from its own address.
    EXPECT_EQ(http_get(ns, kTargetAddr, kTargetPort), "peer=" + std::string(kClientAddr));

    // The same connection carries Hello, Start, Status and Stop, so this also shows that it stays
    // usable for a whole session.
    Client c(socket());
    EXPECT_EQ(decode(c.request(line_of(ipc::request::Hello{1}))), ipc::Response(ipc::response::Hello{1}));
    auto started = as_status(decode(c.request(line_of(ipc::request::Start{socks_proxy(), tun_options()}))));
    EXPECT_EQ(started.state, ipc::RunState::Running);
    EXPECT_EQ(started.proxy_name, "Máy chủ thử");
    ASSERT_TRUE(started.clash_api);
    EXPECT_EQ(started.clash_api->secret.size(), 32u);
    EXPECT_TRUE(started.since);
    EXPECT_TRUE(has_interface(ns, "Kavrel"));
    EXPECT_TRUE(fs::exists(state() / "service" / "config.json"));
    // A later Status must repeat the Start reply field for field, including the start time and the
    // API secret.
    EXPECT_EQ(as_status(decode(c.request(line_of(ipc::request::Status{})))), started);

    // Through the TUN interface and the proxy, the target sees the proxy server's side of the connection.
    std::optional<std::string> body;
    // The first requests after a start may fail, so this polls. The last answer stays in body, and
    // the expectation below can show it when the wait runs out.
    wait_until(
        [&] { return (body = http_get(ns, kTargetAddr, kTargetPort)) == "peer=" + std::string(kTargetAddr); },
        10s, 200ms);
    EXPECT_EQ(body, "peer=" + std::string(kTargetAddr)) << service_->output();

    // The reply equals a default status, so nothing of the session, such as its name, start time
    // or API details, is left in it.
    EXPECT_EQ(as_status(decode(c.request(line_of(ipc::request::Stop{})))), ipc::ServiceStatus{});
    EXPECT_TRUE(engines().empty());
    // The configuration holds the proxy's password, so it must be gone once the session is over.
    EXPECT_FALSE(fs::exists(state() / "service" / "config.json"));
    // The interface may outlive the Stop reply for a moment and is polled for, while the rules are
    // read once, after it has gone.
    EXPECT_TRUE(wait_until([&] { return !has_interface(ns, "Kavrel"); }, 5s));
    EXPECT_EQ(engine_rules(world_->client()), "");
    EXPECT_EQ(http_get(ns, kTargetAddr, kTargetPort), "peer=" + std::string(kClientAddr));
}

// Kills the engine twice and follows the service through each recovery: first Restarting with an
// error, then Running with a higher restart count and a new process. The delay grows from 1 s to 2
// s, so the second crash must not be treated as a first one.
TEST_F(ServiceTest, RestartsAKilledEngineWithGrowingDelays) {
    start_service();
    start_session();
    const std::chrono::seconds delays[] = {1s, 2s};
    for (std::uint32_t round = 1; round <= 2; ++round) {
        auto pids = engines();
        // Exactly one engine may run in each round; a second would mean that a restart had left
        // the old one behind.
        ASSERT_EQ(pids.size(), 1u);
        auto killed = std::chrono::steady_clock::now();
        ::kill(pids[0], SIGKILL);
        ipc::ServiceStatus s;
        // The lambda stores each status in s, so the expectation after the wait looks at the very
        // reply that ended it.
        ASSERT_TRUE(wait_until(
            [&] { return (s = as_status(ask(ipc::request::Status{}))).state == ipc::RunState::Restarting; },
            5s));
        // An engine killed by a signal has no exit code, which the text gives as an unknown code.
        EXPECT_EQ(s.last_error, "sing-box dừng bất thường (mã không rõ)");
        // The count goes on across crashes: it must reach 1 in the first round and 2 in the
        // second. The 20 s leave room for the delay and for the engine's start.
        ASSERT_TRUE(
            wait_until([&] { return (s = as_status(ask(ipc::request::Status{}))).restarts == round; }, 20s));
        EXPECT_EQ(s.state, ipc::RunState::Running);
        // The delay, then the engine's early-exit window.
        EXPECT_GE(std::chrono::steady_clock::now() - killed, delays[round - 1] + 1500ms);
        auto again = engines();
        ASSERT_EQ(again.size(), 1u);
        // A different pid shows that the process was really replaced.
        EXPECT_NE(again[0], pids[0]);
    }
    // After two restarts the traffic must still take the proxy, so the new engine has set up its
    // routes again.
    EXPECT_EQ(http_get(world_->client().name(), kTargetAddr, kTargetPort, 5s),
              "peer=" + std::string(kTargetAddr));
}

TEST_F(ServiceTest, AProxyTheEngineRejectsGetsAMaskedError) {
    start_service();
    model::Tls tls;
    tls.server_name = "example.com";
    // The user id is not a valid UUID, so the engine refuses the configuration, and the service
    // passes on the engine's own words.
    model::Proxy tuic{"t", kServerAddr, 443,
                      model::protocol::Tuic{"not-a-uuid-Secret1", "pw-Secret2", {}, {}, tls}};
    auto message = error_of(ask(ipc::request::Start{tuic, tun_options()}));
    // Only the start of the text is compared, since the rest comes from the engine.
    EXPECT_TRUE(message.starts_with("Kiểm tra cấu hình thất bại: ")) << message;
    EXPECT_EQ(message.find("not-a-uuid-Secret1"), std::string::npos) << message;
    // The stars must stand where the secret was: a reply that merely left out the engine's text
    // would not pass.
    EXPECT_NE(message.find("***"), std::string::npos) << message;
    // A refused start leaves the status as if nothing had been asked for, and no configuration on
    // disk.
    EXPECT_EQ(as_status(ask(ipc::request::Status{})), ipc::ServiceStatus{});
    EXPECT_FALSE(fs::exists(state() / "service" / "config.json"));
}

// Keys refused by the real engine: its texts give key bytes in other encodings (WireGuard's device settings
// in hex), and none of them may reach the reply, the last error or the log. Each case is one bad key field
// beside good secrets.
TEST_F(ServiceTest, EngineTextsNeverShowAKeyInAnyEncoding) {
    start_service();
    // 32 bytes 00..1f, 31 bytes 00..1e, 32 bytes fb ff ff ..
    const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // Each key is kept beside the hex form of the same bytes, because an error text may quote
    // either one.
    const std::string key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const std::string short_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
    const std::string short_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e";
    const std::string psk = "+/////////////////////////////////////////8=";
    const std::string psk_hex = "fbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
    // This is a peer's public key, well formed and no secret. It fills the field when another one
    // is meant to be bad, and it is not in any hidden list.
    const std::string peer = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
    const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    // 16 bytes is half of what the 256-bit Shadowsocks method takes, so there the key is too
    // short. It is the right size for the 128-bit method, so in that case only the second key is
    // bad.
    const std::string k16 = "MQvkJTDmWMVA+363rNWYUw==", k16_hex = "310be42530e658c540fb7eb7acd59853";
    // Keys far shorter than the engine wants: their bytes are masked whatever their length.
    const std::string k8 = "EBESExQVFhc=", k8_hex = "1011121314151617";
    const std::string k15 = "oKGio6SlpqeoqaqrrK2u", k15_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadae";
    // Takes the private key, the peer's public key and the optional pre-shared key, in that order.
    // The other fields are valid, so a refusal can only come from the keys.
    auto wireguard = [&](std::string priv, std::string pub, std::optional<std::string> pre) {
        return model::Proxy{"wg", kServerAddr, 51820,
                            model::protocol::WireGuard{std::move(priv),
                                                       std::move(pub),
                                                       std::move(pre),
                                                       {"10.9.0.2/32"},
                                                       std::nullopt,
                                                       std::nullopt}};
    };
    // The user id is the secret to hide here. The public key and the short id are the fields made
    // bad, one per case.
    auto reality = [&](std::string public_key, std::optional<std::string> short_id) {
        model::Tls tls;
        tls.server_name = "example.com";
        tls.fingerprint = "chrome";
        tls.reality = model::Reality{std::move(public_key), std::move(short_id)};
        return model::Proxy{"r", kServerAddr, 443, model::protocol::Vless{uuid, std::nullopt, {}, tls}};
    };
    auto ss2022 = [&](std::string method, std::string password) {
        return model::Proxy{"s", kServerAddr, 8388,
                            model::protocol::Shadowsocks{std::move(method), std::move(password), {}, {}}};
    };
    struct Case {
        const char* name;
        model::Proxy proxy;
        // Texts that must not appear anywhere: the good secrets of the case as well as the bad
        // one, each in the forms it could take.
        std::vector<std::string> hidden;
    };
    const Case cases[] = {
        {"wireguard private key of 31 bytes",
         wireguard(short_key, peer, psk),
         {short_key, short_hex, psk, psk_hex}},
        {"wireguard private key not Base64", wireguard("not-base64!" + key, peer, psk), {key, psk, psk_hex}},
        {"wireguard peer key of 3 bytes", wireguard(key, "AAAA", psk), {key, key_hex, psk, psk_hex}},
        {"wireguard peer key not Base64", wireguard(key, "%%%%", psk), {key, key_hex, psk, psk_hex}},
        {"wireguard pre-shared key of 31 bytes",
         wireguard(key, peer, short_key),
         {key, key_hex, short_key, short_hex}},
        {"wireguard pre-shared key of 8 bytes", wireguard(key, peer, k8), {key, key_hex, k8, k8_hex}},
        {"wireguard pre-shared key of 15 bytes", wireguard(key, peer, k15), {key, key_hex, k15, k15_hex}},
        {"wireguard pre-shared key not Base64",
         wireguard(key, peer, "!" + psk),
         {key, key_hex, psk, psk_hex}},
        {"reality public key of 31 bytes", reality(short_key, "ab"), {uuid}},
        {"reality short id not hex", reality("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "zz"), {uuid}},
        {"shadowsocks 2022 key too short", ss2022("2022-blake3-aes-256-gcm", k16), {k16, k16_hex}},
        {"shadowsocks 2022 second key bad",
         ss2022("2022-blake3-aes-128-gcm", k16 + ":" + short_key),
         {k16, k16_hex, short_key, short_hex}},
    };
    // Reads the whole log again for each case, so a key written late by an earlier case with the
    // same secret would show up as well.
    auto log_text = [&] {
        std::ifstream log(state() / "service" / "service.log");
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    };
    // All cases run against one service, so each refusal must also leave it able to take the next
    // start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // error_of fails the test if the start is accepted, so a case whose key turned out to be
        // valid would not pass unnoticed.
        auto message = error_of(ask(ipc::request::Start{c.proxy, tun_options()}));
        auto last = as_status(ask(ipc::request::Status{})).last_error.value_or("");
        // The four places a text can end up: the reply, the last error in the status, the log file
        // and the console output.
        auto texts = message + "\n" + last + "\n" + log_text() + "\n" + service_->output();
        for (const auto& secret : c.hidden) {
            // Hex may be printed in capitals, so that form is searched for too: "0a0b" would
            // appear as "0A0B".
            std::string upper = secret;
            std::ranges::transform(upper, upper.begin(), [](char ch) { return std::toupper(ch); });
            EXPECT_EQ(texts.find(secret), std::string::npos) << secret << " in " << message << " / " << last;
            EXPECT_EQ(texts.find(upper), std::string::npos) << upper << " in " << message << " / " << last;
        }
        // No engine may be left running by a refused start.
        EXPECT_TRUE(engines().empty());
    }
}

TEST_F(ServiceTest, KeepsTheProtocolsLimits) {
    // A read time-out of 1.5 s keeps the silent-client part short; the parts before it send their
    // requests at once and stay clear of it.
    start_service({"--read-timeout-ms", "1500"});
    {
        Client c(socket());
        // Broken JSON costs the client an error reply but not its connection: the next request
        // goes over the same one.
        EXPECT_EQ(error_of(decode(c.request("{\"cmd\":"))), "Lệnh không hợp lệ.");
        EXPECT_EQ(error_of(decode(c.request(line_of(ipc::request::Hello{2})))),
                  "Phiên bản giao thức không khớp (app 2, dịch vụ 1). Hãy cài lại app để app và dịch vụ cùng "
                  "một bản.");
        // Two requests in one write get two replies in order; the connection goes on after errors.
        ASSERT_TRUE(c.send("{\"cmd\":\"hello\",\"version\":1}\n{\"cmd\":\"status\"}\n"));
        // The two replies may arrive in a single read. Client keeps the rest in its buffer, so
        // they still come out one at a time and in order.
        EXPECT_EQ(decode(c.read_line()), ipc::Response(ipc::response::Hello{1}));
        EXPECT_EQ(as_status(decode(c.read_line())), ipc::ServiceStatus{});
    }
    {
        Client c(socket());
        // 2 << 20 is 2097152 bytes, twice the limit, and there is no newline. The result of send
        // is ignored, because the service may close before it has read everything and the send
        // then fails.
        ASSERT_TRUE(c.send(std::string(2 << 20, 'x')) || true);
        EXPECT_EQ(error_of(decode(c.read_line())), "Lệnh quá lớn (tối đa 1048576 byte).");
        // Unlike a malformed command, an oversized one ends the connection, because without a line
        // end there is no place to start reading again.
        EXPECT_TRUE(c.closed_by_peer(5s));
    }
    {
        // A silent client is dropped after the read time-out without a word.
        Client c(socket());
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.closed_by_peer(10s));
        // 100 ms less than the time-out, because the service may have begun counting before t0 was
        // taken: the connection was already open by then.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
    }
}

TEST_F(ServiceTest, ServesEightClientsAtOnceAndTheNinthWaits) {
    start_service();
    std::vector<std::unique_ptr<Client>> clients;
    // Each client is answered once and then kept open. The reply shows that the service is really
    // serving it and that it is not just waiting to be accepted.
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(socket()));
        EXPECT_EQ(decode(clients.back()->request(line_of(ipc::request::Hello{1}))),
                  ipc::Response(ipc::response::Hello{1}));
    }
    Client ninth(socket());
    // The kernel completes a connection to a listening socket before the service accepts it, so
    // the ninth counts as connected and can send although nobody reads yet.
    ASSERT_TRUE(ninth.connected());
    ASSERT_TRUE(ninth.send(line_of(ipc::request::Status{}) + "\n"));
    // No reply within 700 ms means that the ninth is waiting; it has not been refused, or the read
    // after the reset below would fail.
    EXPECT_EQ(ninth.read_line(700ms), std::nullopt);
    // Closing one of the eight frees a place. The ninth's request, sent earlier, is then answered
    // without being sent again.
    clients.front().reset();
    EXPECT_EQ(as_status(decode(ninth.read_line(10s))), ipc::ServiceStatus{});
}

TEST_F(ServiceTest, ServesOnlyRootAndTheAllowedUser) {
    // The socket's folders must let the other user reach the socket itself.
    fs::permissions(dir_.path(), fs::perms(0755));
    struct Case {
        std::vector<std::string> extra;
        bool answered;
    };
    // The same unprivileged user, 65534, asks twice: without --allow-uid it must get no reply,
    // with its number allowed it must be answered.
    for (const auto& c : {Case{{}, false}, Case{{"--allow-uid", "65534"}, true}}) {
        // In the second round the first service is ended in the normal way, so that its socket and
        // state folder are free for the next one.
        if (service_) {
            service_->signal(SIGTERM);
            ASSERT_EQ(service_->wait(20s), 0);
        }
        start_service(c.extra);
        // A child drops to an unprivileged user and asks for the status.
        pid_t pid = ::fork();
        if (pid == 0) {
            // The group goes first: after setuid the process no longer has the right to change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            // Connects only after the rights are dropped, since the kernel records the peer's user
            // at the time of the connect.
            Client client(socket());
            if (!client.connected()) ::_exit(4);
            // The child reports through its exit code and leaves with _exit, so it runs none of
            // the fixture's destructors, which would kill the service and remove the folder under
            // the parent.
            client.send(line_of(ipc::request::Status{}) + "\n");
            ::_exit(client.read_line(3s) ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code to compare, so that is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.answered ? 1 : 0)
            << "0: no reply, 1: answered, 3: could not drop rights, 4: could not connect";
    }
}

TEST_F(ServiceTest, SigtermStopsTheEngineAndExitsCleanly) {
    auto& service = start_service();
    start_session();
    auto pids = engines();
    // Makes sure an engine was running, or finding none after the stop would prove nothing.
    ASSERT_EQ(pids.size(), 1u);
    service.signal(SIGTERM);
    // An exit code of 0 means that the service handled SIGTERM itself; death by the signal would
    // give -1.
    EXPECT_EQ(service.wait(20s), 0) << service.output();
    EXPECT_NE(service.output().find("Đã dừng."), std::string::npos) << service.output();
    EXPECT_TRUE(engines().empty());
    // From here on nothing is polled: the service must have cleaned up before it exits, so the
    // socket, the configuration, the interface and the rules are gone as soon as wait returns.
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_FALSE(fs::exists(state() / "service" / "config.json"));
    EXPECT_FALSE(has_interface(world_->client().name(), "Kavrel"));
    EXPECT_EQ(engine_rules(world_->client()), "");
    // The log outlives the service and must hold both its start, with the version, and its stop.
    std::ifstream log(state() / "service" / "service.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("dịch vụ khởi động (bản 1.10.0)"), std::string::npos);
    EXPECT_NE(text.find("dịch vụ dừng"), std::string::npos);
}

// A service killed outright takes its engine with it, which leaves its policy rules (and the interface the
// service made for it) behind. The next service removes the rules as it starts and the interface as it makes
// it again, and its first start works, in both IPv6 modes.
TEST_F(ServiceTest, AfterTheServiceIsKilledTheNextOneStartsCleanly) {
    const auto& ns = world_->client();
    // Both rounds use the same state folder, so the second also begins from what the first one
    // left.
    for (auto ipv6 : {ipc::Ipv6Choice::Allow, ipc::Ipv6Choice::Block}) {
        SCOPED_TRACE(ipv6 == ipc::Ipv6Choice::Allow ? "IPv6 allowed" : "IPv6 blocked");
        auto options = tun_options();
        options.ipv6 = ipv6;
        auto start = ipc::request::Start{socks_proxy(), options};
        {
            auto& service = start_service();
            EXPECT_EQ(as_status(ask(start)).state, ipc::RunState::Running);
            // The session must have added rules, or the empty result after the next service's
            // start would prove nothing.
            EXPECT_NE(engine_rules(ns), "");
            service.signal(SIGKILL);
            // -1 is how Child::wait reports death by a signal.
            EXPECT_EQ(service.wait(20s), -1);
            // The engine is not this program's child, so it cannot be waited for directly. It must
            // end by itself before the next service starts.
            EXPECT_TRUE(wait_until([&] { return engines().empty(); }, 10s));
        }
        auto& service = start_service();
        // Checked before any start request: start_service returns once the socket answers, and by
        // then the old rules must be gone.
        EXPECT_EQ(engine_rules(ns), "");
        auto started = as_status(ask(start));
        EXPECT_EQ(started.state, ipc::RunState::Running) << started.last_error.value_or("");
        EXPECT_EQ(as_status(ask(ipc::request::Stop{})), ipc::ServiceStatus{});
        EXPECT_EQ(engine_rules(ns), "");
        EXPECT_TRUE(wait_until([&] { return !has_interface(ns.name(), "Kavrel"); }, 5s));
        // Ends the service before the next round, which needs the same socket and state folder.
        service.signal(SIGTERM);
        EXPECT_EQ(service.wait(20s), 0) << service.output();
    }
}

TEST_F(ServiceTest, ASecondStartLeavesTheFirstUntouched) {
    start_service();
    start_session();
    auto config = state() / "service" / "config.json";
    auto log = state() / "service" / "service.log";
    ASSERT_TRUE(fs::exists(config));
    // The size is the reference for the check below: if the second service wrote even one line to
    // the shared log, it would grow.
    auto log_size = fs::file_size(log);

    // Has the same state folder and socket as the first, but an output file of its own, so that
    // the first one's output is not cut short.
    Child second(service_argv(), dir_ / "second.out");
    // Exit code 1 with the pipe error sets this apart from a bad command line, which gives 2.
    EXPECT_EQ(second.wait(20s), 1);
    EXPECT_NE(second.output().find("Lỗi pipe: "), std::string::npos) << second.output();
    EXPECT_TRUE(fs::exists(config));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::file_size(log), log_size);
    // An old log would mean that the second service had rotated the first one's file before it
    // found the socket taken.
    EXPECT_FALSE(fs::exists(state() / "service" / "service.old.log"));
    // The session goes on with its single engine, so the second start has neither stopped it nor
    // added another.
    EXPECT_EQ(as_status(ask(ipc::request::Status{})).state, ipc::RunState::Running);
    EXPECT_EQ(engines().size(), 1u);
}

// One command line with the exit code it must give and a piece of text its output must contain.
// The default for env lets most cases leave it out.
struct CliCase {
    std::vector<std::string> args;
    int code;
    std::string says;
    std::vector<std::string> env = {};  // NAME=VALUE
};

// Does not build on ServiceTest, so these cases need neither namespaces nor a world.
class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, ExitCodesAndTexts) {
    // The time limit turns a wrongly started service run into a failure instead of a hang.
    std::vector<std::string> argv{"timeout", "20", "env", "-u", "INVOCATION_ID", "-u", "NOTIFY_SOCKET"};
    // A case's own variables come after the -u options and before the program, where env expects
    // them. Both names are set by systemd for its units, so they are cleared first and only come
    // back when a case asks for it. On a time-out the exit code is 124, which no case expects.
    argv.insert(argv.end(), GetParam().env.begin(), GetParam().env.end());
    argv.push_back(service_binary().string());
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    auto r = testkit::run(argv);
    EXPECT_EQ(r.exit_code, GetParam().code) << r.out;
    EXPECT_NE(r.out.find(GetParam().says), std::string::npos) << r.out;
}

// Only the beginning of the usage text; the rest is not compared.
const std::string kUsageHead =
    "kavrel-service: dịch vụ nền của ZEVRIN Kavrel.\n  kavrel-service install     cài";

// Asking for help gives 0, while no command or an unknown one gives 2. Commands must match
// exactly: "-H" and "install " with a trailing blank are unknown, and the text quotes them as
// given. Anything after --help is ignored.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine,
                         ::testing::Values(CliCase{{"--help"}, 0, kUsageHead}, CliCase{{"-h"}, 0, kUsageHead},
                                           CliCase{{"/?"}, 0, kUsageHead}, CliCase{{}, 2, kUsageHead},
                                           CliCase{{"-H"}, 2, "Lệnh không hợp lệ: -H\n" + kUsageHead},
                                           CliCase{{"help"}, 2, "Lệnh không hợp lệ: help\n"},
                                           CliCase{{"install "}, 2, "Lệnh không hợp lệ: install \n"},
                                           CliCase{{"--help", "extra"}, 0, kUsageHead},
                                           // Inherited from a desktop session's unit: still no service run.
                                           CliCase{{}, 2, kUsageHead, {"INVOCATION_ID=0123"}}));

}  // namespace
}  // namespace kavrel::service_test
