// The development server over real TLS on 127.0.0.1, checked with a verifying client.
#include <arpa/inet.h>
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/devserver/certs.h"
#include "apps/devserver/devserver.h"
#include "tests/support/shell.h"

namespace kv::devserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The servers started through StartServer and StartLogging run on this fixed clock instead of the
// real one, so which rounds have ended, are open or lie ahead is the same on whatever day the
// tests run.
constexpr int64_t kNow = 1767225600000;  // 2026-01-01T00:00:00Z
constexpr char kTicketHeader[] = "X-Vorrak-Ticket";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id in the name keeps two test runs on one machine from deleting each other's state.
fs::path TestRoot() {
  return fs::temp_directory_path() / ("kavori-devserver-test-" + std::to_string(::getpid()));
}

// Only clears the place and returns the path: the folder does not exist afterwards, so whoever
// receives it has to create it. Calling this for a folder that a running server uses would remove
// its files.
fs::path FreshDir(const std::string& name) {
  fs::path dir = TestRoot() / name;
  fs::remove_all(dir);
  return dir;
}

// Removes this process's state folders once every test has run.
class TempCleanup : public ::testing::Environment {
 public:
  // The error_code overload keeps a failed removal from throwing out of the tear-down.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(TestRoot(), ec);
  }
};
// Registered while statics are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it, hence the bare new.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new TempCleanup);

// Reports a failed start with EXPECT, since ASSERT cannot be used in a function that returns a
// value, and then returns null. Tests that make their own server therefore check the pointer
// before using it.
std::unique_ptr<DevServer> StartServer(const std::string& state_dir, const std::string& sso_ticket = "") {
  Options options;
  options.state_dir = state_dir;
  options.resources_dir = std::string(KAVORI_EXAMPLES_DIR) + "/resources";
  options.trivia_dir = std::string(KAVORI_EXAMPLES_DIR) + "/trivia";
  options.now_ms = kNow;
  options.sso_ticket = sso_ticket;
  Result<std::unique_ptr<DevServer>> server = DevServer::Start(options);
  EXPECT_TRUE(server.ok()) << server.message();
  return server ? std::move(server).value() : nullptr;
}

// One server serves all tests of this fixture, and its profiles, answers and counters live on from
// test to test. Each test therefore signs in under SSO names of its own and compares counters with
// a value taken at its start, which keeps the tests independent of their order.
class DevServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = StartServer(FreshDir("shared").string()).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A client that validates the chain against the server's CA and the host name.
  static std::unique_ptr<httplib::SSLClient> Client() {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
    client->set_ca_cert_path(server_->ca_file().c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(10, 0);
    return client;
  }

  static httplib::Result PostJson(httplib::SSLClient& client, const std::string& path, const json& body,
                                  const std::string& ticket = "") {
    httplib::Headers headers;
    // An empty ticket sends no header at all, which is a different request from one with an empty
    // header value.
    if (!ticket.empty()) headers.emplace(kTicketHeader, ticket);
    return client.Post(path.c_str(), headers, body.dump(), "application/json");
  }

  static httplib::Result GetAuthed(httplib::SSLClient& client, const std::string& path,
                                   const std::string& ticket) {
    return client.Get(path.c_str(), httplib::Headers{{kTicketHeader, ticket}});
  }

  // A picks ticket for the user known by this SSO ticket.
  static std::string PicksTicketFor(const std::string& sso) {
    // Exchanges the SSO name for a picks ticket over a connection of its own. Any failure gives an
    // empty string, so a test that depends on the ticket can assert that it is not empty.
    auto client = Client();
    auto res = PostJson(*client, "/ticket", {{"UMS", {{"Ticket", sso}}}});
    if (!res || res->status != 200) return "";
    return json::parse(res->body).value("Ticket", "");
  }

  static json Body(const httplib::Result& res) {
    // Never throws: a request that got no response gives a null value, and a body that is not JSON
    // gives nlohmann's discarded value. Checks on the content then fail in the test itself.
    return res ? json::parse(res->body, nullptr, false) : json();
  }

  static DevServer* server_;
};

DevServer* DevServerTest::server_ = nullptr;

TEST(DevServerCerts, MadeOnceThenReusedAndRemadeWhenBroken) {
  const fs::path dir = FreshDir("certs");
  auto first = EnsureCertificates(dir.string());
  ASSERT_TRUE(first) << first.message();
  const std::string ca = ReadFile(first->ca_file), cert = ReadFile(first->cert_file),
                    key = ReadFile(first->key_file);

  // A second call on the same folder has to leave all three files byte for byte as they were, or a
  // client that already loaded the CA would stop accepting the server.
  auto second = EnsureCertificates(dir.string());
  ASSERT_TRUE(second) << second.message();
  EXPECT_EQ(ReadFile(second->ca_file), ca);
  EXPECT_EQ(ReadFile(second->cert_file), cert);
  EXPECT_EQ(ReadFile(second->key_file), key);
  EXPECT_EQ(fs::status(second->key_file).permissions() & fs::perms::others_read, fs::perms::none);

  // The CA is a CA, and the server certificate names the loopback address and localhost.
  FILE* f = std::fopen(second->ca_file.c_str(), "rb");
  X509* ca_cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(ca_cert, nullptr);
  // Compared with exactly 1, OpenSSL's answer for a version 3 certificate whose basic constraints
  // mark it as a CA. Other non-zero answers stand for lesser signs of a CA, so a plain truth test
  // would let more through.
  EXPECT_EQ(X509_check_ca(ca_cert), 1);
  X509_free(ca_cert);
  f = std::fopen(second->cert_file.c_str(), "rb");
  X509* server_cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(server_cert, nullptr);
  EXPECT_EQ(X509_check_ip_asc(server_cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(server_cert, "localhost", 0, 0, nullptr), 1);
  X509_free(server_cert);

  // A key that no longer matches is not served: the whole set is made again.
  { std::ofstream(second->key_file, std::ios::trunc) << "not a key"; }
  // The temporary stream above is destroyed at the end of its statement, so the broken key is on
  // disk before this call looks at it.
  auto third = EnsureCertificates(dir.string());
  ASSERT_TRUE(third) << third.message();
  EXPECT_NE(ReadFile(third->key_file), "not a key");
  // The CA changes along with the key, so a client has to load the CA file again after a remake.
  EXPECT_NE(ReadFile(third->ca_file), ca);
  // Starts on the remade folder with a client that verifies. The handshake succeeds only if the
  // new key, certificate and CA belong together, which comparing file contents could not show.
  auto server = StartServer(dir.string());
  ASSERT_TRUE(server);
  httplib::SSLClient client("127.0.0.1", server->port());
  client.set_ca_cert_path(server->ca_file().c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/_test/status/200");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

// A port in use is an error naming it, never a second server sharing the port with the first.
TEST(DevServerPort, APortInUseIsRefusedByNumber) {
  auto first = StartServer(FreshDir("port").string());
  ASSERT_NE(first, nullptr);
  Options options;
  // Names the folder directly because FreshDir would delete the first server's files while it is
  // running.
  options.state_dir = (TestRoot() / "port").string();
  options.port = first->port();
  Result<std::unique_ptr<DevServer>> second = DevServer::Start(options);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("port " + std::to_string(first->port())), std::string::npos)
      << second.message();
}

// Only loopback addresses, told by the parsed address rather than by how it is spelt.
TEST(DevServerPort, ListensOnLoopbackAddressesOnly) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},         {"127.0.0.2", true}, {"localhost", true},   {"127.evil.test", false},
      {"127.0.0.1.nip.io", false}, {"0.0.0.0", false},  {"1270.0.0.1", false}, {"::", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Options options;
    options.host = c.host;
    options.state_dir = (TestRoot() / "loopback").string();
    // The server lives for one turn of the loop, so it is gone before the next host is tried.
    Result<std::unique_ptr<DevServer>> server = DevServer::Start(options);
    EXPECT_EQ(server.ok(), c.allowed) << (server ? "" : server.message());
    if (!c.allowed && !server) {
      // Checks the reason as well as the refusal, since a start that failed for some other cause,
      // such as a name that does not resolve, would also give an error.
      EXPECT_NE(server.message().find("loopback addresses only"), std::string::npos) << server.message();
    }
  }
}

// The program finds the examples from its own place, whatever the working folder.
TEST(DevServerProgram, StartsFromAnyWorkingFolder) {
  const fs::path state = FreshDir("program");
  // Changing to / first makes a path that depends on the working folder fail. The program runs
  // until it is stopped, so timeout ends it with TERM after 3 seconds. The exit code is ignored
  // because timeout reports its own when the time runs out. Port 0 lets the system pick a free
  // port.
  const std::string command = "cd / && timeout -s TERM 3 " + std::string(KAVORI_DEVSERVER_PROGRAM) +
                              " --port 0 --quiet --state " + state.string() + " 2>&1";
  const std::string output = kv::test::RunShell(command).second;
  // rfind with position 0 can match only at the very start, so this is a "starts with" test: the
  // origin has to be the first thing printed, before any other message.
  EXPECT_EQ(output.rfind("origin https://127.0.0.1:", 0), 0u) << output;
  EXPECT_NE(output.find("ca_file "), std::string::npos) << output;
}

// What a person meets at the command line: where the state goes, and one exit code for any error.
TEST(DevServerProgram, HelpNamesTheStateFolderAndUsageErrorsExitOne) {
  const std::string program = KAVORI_DEVSERVER_PROGRAM;
  const auto [help_code, help] = kv::test::RunShell(program + " --help 2>&1");
  EXPECT_EQ(help_code, 0);
  EXPECT_NE(help.find("default: state/devserver under the working folder"), std::string::npos) << help;
  // In turn: a port above 65535, a negative port, an unknown flag, and a flag without its value.
  // The code must be exactly 1, which also tells a reported error from a crash or from a program
  // the shell could not find.
  for (const char* args : {"--port 70000", "--port -1", "--no-such-flag", "--port"}) {
    SCOPED_TRACE(args);
    const auto [code, output] = kv::test::RunShell(program + " " + args + " 2>&1");
    EXPECT_EQ(code, 1) << output;
  }
}

TEST(DevServerTicket, OnlyTheConfiguredSsoTicketGetsAPicksTicket) {
  auto server = StartServer(FreshDir("sso").string(), "the-sso-ticket");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->origin(), "https://127.0.0.1:" + std::to_string(server->port()));
  httplib::SSLClient client("127.0.0.1", server->port());
  client.set_ca_cert_path(server->ca_file().c_str());
  client.enable_server_certificate_verification(true);
  auto post = [&](const std::string& body) { return client.Post("/ticket", body, "application/json"); };

  // Each body misses in a different way: a longer ticket that begins with the right one, an empty
  // one, none at all, the right one at the wrong level, and a number in place of a string.
  for (const char* refused : {R"({"UMS":{"Ticket":"the-sso-ticket-not"}})", R"({"UMS":{"Ticket":""}})",
                              R"({"UMS":{}})", R"({"Ticket":"the-sso-ticket"})", R"({"UMS":{"Ticket":7}})"}) {
    auto res = post(refused);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << refused;
    // Searches the raw text for the end of the key, so a ticket would be noticed at any depth of
    // the answer, even in a body that is not valid JSON.
    EXPECT_EQ(res->body.find("Ticket\""), std::string::npos) << refused;
  }
  EXPECT_EQ(server->tickets_issued(), 0u);

  // The extra "url" member is there to show that members the exchange does not need are ignored,
  // not refused.
  const std::string good =
      R"({"UMS":{"Ticket":"the-sso-ticket"},"url":{"raw":"x","host":["x"],"path":["ticket"]}})";
  auto first = post(good), second = post(good);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->status, 200);
  json details = json::parse(first->body);
  const std::string picks = details.at("Ticket").get<std::string>();
  EXPECT_GE(picks.size(), 32u);
  EXPECT_TRUE(details.at("IssueTime").is_number() && details.at("ExpireTime").is_number() &&
              details.at("ValidSpan").is_number());
  EXPECT_NE(json::parse(second->body).at("Ticket"), picks) << "each exchange issues a fresh ticket";
  // A picks ticket must not begin with the SSO ticket, so it cannot simply be that ticket with
  // something added.
  EXPECT_NE(picks.find("the-sso-ticket"), 0u);

  // Uses the ticket from the first exchange after a second one has been made, so a later exchange
  // must not cancel an earlier ticket.
  auto authed = client.Get("/rounds", httplib::Headers{{kTicketHeader, picks}});
  ASSERT_TRUE(authed);
  EXPECT_EQ(authed->status, 200);
}

TEST_F(DevServerTest, EveryTriviaRouteWantsAnIssuedPicksTicket) {
  auto client = Client();
  const std::string issued = PicksTicketFor("route-check-user");
  ASSERT_FALSE(issued.empty());
  struct Route {
    const char* method;
    const char* path;
  };
  // A route added to the server has to be added here by hand, or this check passes without
  // covering it.
  const Route routes[] = {
      {"GET", "/rounds"},
      {"GET", "/questions?layout=simple&roundUuid=round-week-2"},
      {"GET", "/user/answers/round-week-2"},
      {"GET", "/user/summary"},
      {"GET", "/community/summary?roundUuid=round-week-2"},
      {"GET", "/leaderboard/round/round-week-2"},
      {"GET", "/leaderboard/season"},
      {"GET", "/user/ranking/season"},
      {"GET", "/user/ranking/round/round-week-2"},
      {"GET", "/user/profile"},
      {"POST", "/user/available"},
      {"POST", "/user/profile"},
      {"POST", "/user/answer"},
  };
  for (const Route& r : routes) {
    // The issued ticket with one more letter catches a comparison that looks only at the
    // beginning. With 13 routes and 3 tickets the loop makes 39 requests.
    for (const std::string& ticket : {std::string(), std::string("made-up"), issued + "x"}) {
      httplib::Headers headers;
      if (!ticket.empty()) headers.emplace(kTicketHeader, ticket);
      // The posted "{}" lacks the members these routes need, so an answer of 401 also shows that
      // the ticket is checked before the body is judged.
      auto res = std::string(r.method) == "GET" ? client->Get(r.path, headers)
                                                : client->Post(r.path, headers, "{}", "application/json");
      ASSERT_TRUE(res) << r.path;
      EXPECT_EQ(res->status, 401) << r.method << " " << r.path << " with ticket '" << ticket << "'";
    }
  }
  // The SSO ticket itself is not a picks ticket.
  auto res = GetAuthed(*client, "/rounds", "route-check-user");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

// Large JSON answers leave Brotli-compressed (by the server itself, at a fast quality) to a client that
// takes Brotli, once, with one content type; others get them as they are.
TEST_F(DevServerTest, LargeJsonAnswersAreCompressedOnceForClientsThatTakeBrotli) {
  auto client = Client();
  // Otherwise a client built with Brotli would decode the body itself, and the sizes compared
  // below would be equal.
  client->set_decompress(false);  // what crosses the wire
  const std::string ticket = PicksTicketFor("compress-check-user");
  ASSERT_FALSE(ticket.empty());
  auto plain = client->Get("/questions?layout=simple&roundUuid=round-week-2",
                           httplib::Headers{{kTicketHeader, ticket}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  ASSERT_GE(plain->body.size(), 1024u) << "the questions answer is too small to be compressed";
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->get_header_value("Content-Type"), "application/json");

  auto br = client->Get("/questions?layout=simple&roundUuid=round-week-2",
                        httplib::Headers{{kTicketHeader, ticket}, {"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(br);
  ASSERT_EQ(br->status, 200);
  EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(br->get_header_value_count("Content-Encoding"), 1u);
  EXPECT_EQ(br->get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(br->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_LT(br->body.size(), plain->body.size());
  // One byte more than the plain body, so a result that is one byte too long still fits and shows
  // up as a difference. The variable size goes in as the room available and comes back as the
  // number of bytes written, which the resize then applies.
  std::string decoded(plain->body.size() + 1, '\0');
  size_t size = decoded.size();
  ASSERT_EQ(BrotliDecoderDecompress(br->body.size(), reinterpret_cast<const uint8_t*>(br->body.data()), &size,
                                    reinterpret_cast<uint8_t*>(decoded.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  decoded.resize(size);
  EXPECT_EQ(decoded, plain->body);
}

TEST_F(DevServerTest, RoundsArePlacedAroundNowAndAnswersStayHiddenUntilTheEnd) {
  auto client = Client();
  const std::string ticket = PicksTicketFor("rounds-user");
  json rounds = Body(GetAuthed(*client, "/rounds", ticket));
  ASSERT_TRUE(rounds.contains("Rounds")) << rounds;
  EXPECT_NE(rounds.value("SeasonPrizeImageUrl", "").find(server_->origin()), std::string::npos);

  std::map<std::string, std::string> phase_of;  // UUID -> ended / open / ahead
  for (const json& r : rounds["Rounds"]) {
    const int64_t start = r.at("StartTime").get<int64_t>(), end = r.at("EndTime").get<int64_t>();
    ASSERT_LT(start, end);
    // Tells milliseconds from seconds by size: 2^32 is about 4.29 billion, a time in 2026 is about
    // 1.77 billion in seconds and about 1.77 trillion in milliseconds.
    EXPECT_GT(start, int64_t{1} << 32) << "times are Unix milliseconds";
    // Both comparisons are strict, so a round that starts exactly at kNow counts as ahead and one
    // that ends exactly then as open.
    phase_of[r.at("UUID")] = end < kNow ? "ended" : (start < kNow ? "open" : "ahead");
  }
  std::multiset<std::string> phases;
  for (auto& [uuid, phase] : phase_of) phases.insert(phase);
  // A multiset keeps repeats, so a second open round would fail here just as a missing one would.
  EXPECT_EQ(phases, (std::multiset<std::string>{"ahead", "ended", "open"}));
  // The module opens on the last round of the list: that one is playable.
  EXPECT_EQ(phase_of[rounds["Rounds"].back().at("UUID")], "open");

  for (auto& [uuid, phase] : phase_of) {
    json questions = Body(GetAuthed(*client, "/questions?layout=simple&roundUuid=" + uuid, ticket));
    ASSERT_FALSE(questions["Questions"].empty()) << uuid;
    for (const json& q : questions["Questions"]) {
      const bool revealed = phase == "ended";
      // Before a round ends, the flag must be false and no choice may be marked correct, so that
      // the answers cannot be read from the response. Once it has ended, a question with choices
      // must have exactly one marked.
      EXPECT_EQ(q.at("HasCorrectAnswer").get<bool>(), revealed) << q["UUID"];
      int correct = 0;
      for (const json& c : q.at("Choices")) correct += c.at("IsCorrect").get<bool>();
      if (q.at("QuestionType") != "numerical") {
        EXPECT_EQ(correct, revealed ? 1 : 0) << q["UUID"];
      }
    }
  }

  // The open round carries every kind of question the cards lay out.
  json open = Body(GetAuthed(
      *client, "/questions?layout=simple&roundUuid=" + rounds["Rounds"].back()["UUID"].get<std::string>(),
      ticket));
  // Each flag is set by at least one question of the open round. Numerical questions leave the
  // loop early because the check for four choices does not apply to them, and a question counts as
  // having picture choices by its first choice alone.
  bool text = false, picture_choices = false, image = false, video = false, numerical = false;
  for (const json& q : open["Questions"]) {
    if (q["QuestionType"] == "numerical") {
      numerical = true;
      continue;
    }
    EXPECT_EQ(q["Choices"].size(), 4u) << q["UUID"];
    if (!q.value("IsMedia", false)) text = true;
    if (q.value("MediaType", "") == "video") video = true;
    if (q.value("MediaType", "") == "image") image = true;
    if (!q["Choices"].empty() && !q["Choices"][0].value("ImageUrl", "").empty()) picture_choices = true;
  }
  EXPECT_TRUE(text && picture_choices && image && video && numerical) << open;

  auto missing = GetAuthed(*client, "/questions?layout=simple&roundUuid=no-such-round", ticket);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DevServerTest, ProfileIsCreatedOnlyForAFreeCleanName) {
  auto client = Client();
  const std::string ticket = PicksTicketFor("new-user-sso");
  auto none = GetAuthed(*client, "/user/profile", ticket);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body.find("Profile"), std::string::npos) << "the module reads that word as a profile";

  auto available = [&](const std::string& name) {
    return Body(PostJson(*client, "/user/available", {{"UserName", name}}, ticket));
  };
  EXPECT_EQ(available("fresh_fan"), (json{{"available", true}}));
  EXPECT_EQ(available("GOALMOUTH_GUS"), (json{{"available", false}})) << "seeded player, any case";
  EXPECT_EQ(available("x_BadWord_x"), (json{{"available", true}})) << "the word filter answers at creation";

  auto profile = [&](const std::string& name) {
    return PostJson(*client, "/user/profile",
                    {{"Profile",
                      {{"UserName", name},
                       {"FirstName", "Ann"},
                       {"LastName", "NA"},
                       {"Birthdate", "NA"},
                       {"Email", "NA"}}}},
                    ticket);
  };
  auto refused = profile("x_BadWord_x");
  ASSERT_TRUE(refused);
  // A name stopped by the word filter comes back as status 200 with the reason in the body, so a
  // client has to read the body to notice it. The taken name further down is refused through the
  // status.
  EXPECT_EQ(refused->status, 200);
  EXPECT_NE(refused->body.find("BAD_WORD_FILTER"), std::string::npos);
  EXPECT_FALSE(json::parse(refused->body)["UserMessage"].value("Title", "").empty());
  // The refusal must not leave a half-made profile behind, or the later creation with the same
  // ticket would not start from nothing.
  EXPECT_EQ(GetAuthed(*client, "/user/profile", ticket)->body.find("Profile"), std::string::npos);

  auto taken = profile("kavori_fan");
  ASSERT_TRUE(taken);
  EXPECT_GE(taken->status, 400);

  auto created = profile("fresh_fan");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(Body(created)["Profile"]["UserName"], "fresh_fan");
  EXPECT_EQ(Body(GetAuthed(*client, "/user/profile", ticket))["Profile"]["FirstName"], "Ann");
  // The name is now taken in any spelling of its case, even when asked for with the ticket of the
  // user who holds it.
  EXPECT_EQ(available("Fresh_Fan"), (json{{"available", false}}));
  // The new user is ranked with the seeded players.
  json ranking = Body(GetAuthed(*client, "/user/ranking/season", ticket));
  EXPECT_EQ(ranking["Ranking"]["Name"], "fresh_fan");
  EXPECT_GT(ranking["Ranking"]["Rank"].get<int>(), 0);
}

TEST_F(DevServerTest, PostedAnswersAreReturnedAndARepeatReplacesThem) {
  auto client = Client();
  const std::string ticket = PicksTicketFor("answering-user");
  // Other tests on the shared server may have posted answers already, so only the growth is
  // checked.
  const size_t before = server_->posted_answers().size();
  auto post = [&](const json& answer) {
    return PostJson(*client, "/user/answer", {{"Answer", answer}}, ticket);
  };

  ASSERT_EQ(post({{"QuestionUUID", "w2-q1-text"}, {"ChoiceKey", "a"}})->status, 200);
  ASSERT_EQ(post({{"QuestionUUID", "w2-q4-number"}, {"Answer", "42"}})->status, 200);
  // Answers the first question again. The user's list must then show "c" in place of "a".
  ASSERT_EQ(post({{"QuestionUUID", "w2-q1-text"}, {"ChoiceKey", "c"}})->status, 200);

  struct Bad {
    json answer;
    int status;
  };
  // The three codes separate the causes: 400 for an answer that does not fit its question, 409 for
  // a round that is not open, and 404 for an unknown question. None of the six may change what is
  // stored.
  const Bad bad[] = {
      {{{"QuestionUUID", "w2-q1-text"}, {"ChoiceKey", "z"}}, 400},    // no such choice
      {{{"QuestionUUID", "w2-q4-number"}, {"Answer", "4x2"}}, 400},   // not a number
      {{{"QuestionUUID", "w2-q4-number"}, {"ChoiceKey", "a"}}, 400},  // wrong kind
      {{{"QuestionUUID", "w1-q1-text"}, {"ChoiceKey", "b"}}, 409},    // round has ended
      {{{"QuestionUUID", "w3-q1-text"}, {"ChoiceKey", "a"}}, 409},    // round not started
      {{{"QuestionUUID", "no-such-question"}, {"ChoiceKey", "a"}}, 404},
  };
  for (const Bad& b : bad) {
    auto res = post(b.answer);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, b.status) << b.answer;
  }

  json answers = Body(GetAuthed(*client, "/user/answers/round-week-2", ticket));
  // The first question comes first although its kept answer was posted last. A numerical answer
  // carries the text "null" as its choice key, not a JSON null.
  EXPECT_EQ(answers, (json{{"Answers",
                            {{{"QuestionUUID", "w2-q1-text"}, {"ChoiceKey", "c"}},
                             {{"QuestionUUID", "w2-q4-number"}, {"ChoiceKey", "null"}, {"Answer", "42"}}}}}));
  // Answers belong to their user.
  json other = Body(GetAuthed(*client, "/user/answers/round-week-2", PicksTicketFor("someone-else")));
  EXPECT_EQ(other, (json{{"Answers", json::array()}}));
  // The server's record keeps each accepted post, the replaced one included: three more entries
  // here, while the user's list holds two. The six refused posts add nothing.
  EXPECT_EQ(server_->posted_answers().size(), before + 3);
  EXPECT_EQ(server_->posted_answers().back().choice_key, "c");
}

TEST_F(DevServerTest, ServesResourcesAtTheModulesPaths) {
  auto client = Client();
  auto config = client->Get("/lgq/shared/lgq_kwb/Kavori/config.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_EQ(config->get_header_value("Content-Type"), "application/json");
  // The placeholder has to be replaced by the server's real origin, since the port is known only
  // once it runs.
  EXPECT_EQ(config->body.find("{{origin}}"), std::string::npos);
  json model = json::parse(config->body);
  const std::string splash = model["trivia"]["splash"];
  ASSERT_EQ(splash.rfind(server_->origin() + "/", 0), 0u) << splash;
  EXPECT_EQ(model["tromvik"].size(), 6u);

  // The configuration holds full addresses, and cutting off the origin leaves the path that the
  // client asks for.
  std::vector<std::string> pictures = {
      splash.substr(server_->origin().size()),
      model["tromvik"][0]["description_img"][0].get<std::string>().substr(server_->origin().size())};
  for (int i : {0, 7, 24}) {
    pictures.push_back("/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowels_high_res/" + std::to_string(i) +
                       ".png");
    pictures.push_back("/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowelsInformation/" + std::to_string(i) +
                       ".png");
  }
  for (const std::string& path : pictures) {
    auto res = client->Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << path;
    // The eight bytes are the PNG signature, so an error page sent with status 200 and a picture's
    // content type would still fail.
    EXPECT_EQ(res->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
  }
  // Variants close to paths that work: a number past the last picture, a number padded with a
  // zero, a path that would reach the real config.json if ".." were resolved, a folder, and files
  // with a slash at the end.
  for (const char* path :
       {"/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowels_high_res/25.png",
        "/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowels_high_res/07.png",
        "/lgq/shared/lgq_kwb/Kavori/Images/../config.json", "/lgq/shared/lgq_kwb/Kavori/Images",
        "/lgq/shared/lgq_kwb/Kavori/config.json/", "/lgq/shared/lgq_kwb/Kavori/Images/Towel/splash.png/"}) {
    auto res = client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(DevServerTest, TestRoutesMisbehaveOnRequestAndKeepAliveReusesOneConnection) {
  auto client = Client();
  client->set_keep_alive(true);
  // Read before this client first connects, so the rise of one further down is its single
  // connection.
  const size_t before = server_->connections_accepted();
  auto big = client->Get("/_test/big?mb=2");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), 2u * 1024 * 1024);
  for (int status : {200, 404, 503}) {
    auto res = client->Get(("/_test/status/" + std::to_string(status)).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(json::parse(res->body)["status"], status);
  }
  EXPECT_EQ(server_->connections_accepted(), before + 1) << "five requests on one kept-alive connection";

  // httplib does not follow redirects unless told to, so the 302 itself is visible here.
  auto redirect = client->Get("/_test/redirect");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->get_header_value("Location"), server_->origin() + "/_test/status/200");

  auto truncated = Client()->Get("/_test/truncated");
  EXPECT_FALSE(truncated && truncated->body.size() == 1000) << "the body must come up short";

  // Uses a client of its own because a timed-out request spoils the connection. The limit is given
  // in microseconds, and the 1500 ms stall leaves a wide margin on a slow machine.
  auto slow = Client();
  slow->set_read_timeout(0, 200 * 1000);
  EXPECT_FALSE(slow->Get("/_test/stall?ms=1500")) << "a 200 ms read limit gives up before the answer";
  auto patient = Client()->Get("/_test/stall?ms=50");
  ASSERT_TRUE(patient);
  EXPECT_EQ(patient->status, 200);
}

TEST(DevServerLog, ControlCharactersAreEscaped) {
  struct Case {
    // Strings rather than char pointers, because one case holds a zero byte and needs its length
    // of 8 given. The backslash case is doubled on output so that an escape in the log cannot be
    // confused with the same characters typed in a path. The C1 literal is split before "31m"
    // because a hex escape would otherwise take in the digits after it.
    std::string in;
    std::string out;
  } cases[] = {
      {"/lgq/plain.png", "/lgq/plain.png"},
      {"/a\nGET /forged 200", "/a\\x0aGET /forged 200"},
      {"/a\x1b[2J\r\t\x7f", "/a\\x1b[2J\\x0d\\x09\\x7f"},
      {std::string("/nul\0end", 8), "/nul\\x00end"},
      {"/back\\slash", "/back\\\\slash"},
      {"/caf\xc3\xa9/\xe2\x80\xa6", "/caf\xc3\xa9/\xe2\x80\xa6"},  // UTF-8 stays
      {"/c1\xc2\x9b"
       "31m",
       "/c1\\u009b31m"},                   // a C1 CSI does not
      {"/bad\xff\xc3", "/bad\\xff\\xc3"},  // nor bytes that are no UTF-8
      {"/overlong\xc0\xaf", "/overlong\\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(EscapeForLog(c.in), c.out);
  }
}

// Collects the server's log lines.
struct LogLines {
  // Guards lines, since the server may log from its worker threads while the test reads.
  std::mutex mutex;
  std::vector<std::string> lines;
  // The returned function holds a pointer to this object, so it has to outlive the server and stay
  // where it is. The tests declare it before the server, which makes it the last to be destroyed.
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  // Returns a copy, so the caller can go through the lines without the lock while more arrive.
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

std::unique_ptr<DevServer> StartLogging(const std::string& name, LogLines& log, int head_timeout_ms = 10'000,
                                        size_t workers = 64) {
  Options options;
  options.state_dir = FreshDir(name).string();
  options.trivia_dir = std::string(KAVORI_EXAMPLES_DIR) + "/trivia";
  options.now_ms = kNow;
  options.log = log.Sink();
  options.head_timeout_ms = head_timeout_ms;
  options.workers = workers;
  Result<std::unique_ptr<DevServer>> server = DevServer::Start(options);
  EXPECT_TRUE(server.ok()) << server.message();
  return server ? std::move(server).value() : nullptr;
}

TEST(DevServerLog, APathCannotForgeLinesOrReachTheTerminal) {
  LogLines log;
  auto server = StartLogging("log", log);
  ASSERT_NE(server, nullptr);
  httplib::SSLClient client("127.0.0.1", server->port());
  client.enable_server_certificate_verification(false);
  // Percent codes carry a newline, spaces and an escape character. The server logs the decoded
  // path, so without escaping this one request would look like two log lines.
  auto res = client.Get("/lgq/a%0aGET%20/forged%20200%1b[2J");
  ASSERT_TRUE(res);
  // Stopped before the log is read, because the line may be written after the client has its
  // response.
  server->Stop();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"GET /lgq/a\\x0aGET /forged 200\\x1b[2J 404"}));
}

// A TLS client that sends a request head one header line at a time, a line every 100 ms, until the
// server closes the connection or it is told to stop.
class SlowClient {
 public:
  SlowClient(SSL_CTX* ctx, int port, std::atomic<bool>& stop)
      : thread_([=, &stop] { Run(ctx, port, stop); }) {}
  // Waits for the thread, so stop must be set, or the server must have cut the connection, for
  // this to return.
  ~SlowClient() { thread_.join(); }

 private:
  static void Run(SSL_CTX* ctx, int port, std::atomic<bool>& stop) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(ctx);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SSL_set_fd(ssl, fd) == 1 &&
        SSL_connect(ssl) == 1) {
      std::string line = "GET /_test/status/200 HTTP/1.1\r\n";
      // No blank line is ever sent, so the head never ends. Because something arrives every 100
      // ms, a limit on the wait for each read would not trigger: only a limit on the head as a
      // whole ends this client. A failed write means that the server has closed the connection.
      while (!stop && SSL_write(ssl, line.data(), static_cast<int>(line.size())) > 0) {
        line = "X-Slow: 1\r\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }
  std::thread thread_;
};

// More slow clients than the server has workers: each is cut off once its head is late, and a
// request behind them is answered.
TEST(DevServerLimits, SlowRequestHeadsDoNotHoldTheWorkers) {
  std::signal(SIGPIPE, SIG_IGN);  // a slow client may write once more after it was cut off
  LogLines log;
  auto server = StartLogging("slow", log, /*head_timeout_ms=*/500, /*workers=*/4);
  ASSERT_NE(server, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<SlowClient>> slow;
  // Six clients against four workers: four hold every worker while two wait in front of the real
  // request. When the first four are cut after about 500 ms, the remaining two and the request fit
  // into the freed workers, well within the client's 5 seconds.
  for (int i = 0; i < 6; ++i) slow.push_back(std::make_unique<SlowClient>(ctx, server->port(), stop));
  // Shorter than the 500 ms head limit, so the workers are still held when the request goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the workers are taken

  httplib::SSLClient client("127.0.0.1", server->port());
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  auto res = client.Get("/_test/status/200");
  // The slow clients keep trickling until stopped, so each is cut once its 500 ms are up; on a loaded
  // machine they may have connected late, so wait for the cuts rather than assume them.
  const auto cuts = [&log] {
    const auto lines = log.Get();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("no request head within 500 ms") != std::string::npos;
    });
  };
  // Polls up to 200 times at 50 ms, about 10 seconds at most, and stops as soon as four cuts are
  // logged.
  for (int i = 0; i < 200 && cuts() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The order matters: stop lets the threads finish, clear joins them, and only then may the
  // context they use be freed. All of it comes before the ASSERT, which would leave the test at
  // once on failure.
  stop = true;
  slow.clear();
  SSL_CTX_free(ctx);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  server->Stop();
  EXPECT_GE(cuts(), 4);
}

}  // namespace
}  // namespace kv::devserver
