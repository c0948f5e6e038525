// The libcurl client against HTTPS servers on 127.0.0.1: trust, failures, big and cut-off bodies,
// redirects, main-thread delivery and connection reuse.
#include "platform/real/curl_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/devserver/certs.h"
#include "apps/devserver/devserver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The process id in the path keeps two test runs on one machine out of each other's files. A
// folder that is already there is no error, so a test can ask for the same name again.
fs::path TempDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("kavori-curl-test-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// A second, unrelated CA with its own subject name, standing for a CA of the system store.
struct OtherCa {
  std::string ca_dir;  // hashed folder holding only this CA
  std::string cert_file;
  std::string key_file;
};

// Runs write on a freshly created file and reports whether the content reached it. The callback
// returns 1 for success, as OpenSSL's PEM_write functions do. The result of fclose counts too,
// because buffered bytes may fail only when they are flushed, and it stands first in the condition
// so that the file is closed even after a failed write.
bool WritePem(const fs::path& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = write(f) == 1;
  return (std::fclose(f) == 0) && ok;
}

// Builds and signs a certificate that the caller must free. With a null issuer the certificate
// names itself as issuer, so passing its own key as signer_key makes a self-signed root; otherwise
// signer_key has to be the private key that belongs to issuer.
X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* signer_key, bool ca) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extensions
  // added below.
  X509_set_version(cert, 2);
  // The root and its leaf carry the same issuer name, so their serial numbers must differ for the
  // pair of issuer and serial to stay unique.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ca ? 1 : 2);
  // The validity starts an hour in the past, so the certificate is already valid when the first
  // handshake checks it, and it ends a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* parent = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(parent));
  auto add = [&](int nid, const char* value) {
    // The context tells OpenSSL where derived values come from: the subject key identifier is
    // hashed from cert's key, the authority key identifier is taken from parent. X509_add_ext
    // stores a copy, which is why the extension is freed right after it.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, parent, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // For a root this must be in place before a leaf is made from it, since the leaf's authority key
  // identifier below copies the parent's subject key identifier.
  add(NID_subject_key_identifier, "hash");
  if (ca) {
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_authority_key_identifier, "keyid:always");
    // The tests connect by address and not by host name, so the address itself has to be among the
    // alternative names for the client's host check to pass.
    add(NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a change after it would make the certificate invalid.
  X509_sign(cert, signer_key, EVP_sha256());
  return cert;
}

// Makes the root, then a leaf signed with the root's key, and writes three files: the root into
// the store folder, the leaf and its key beside that folder. If one of the writes fails the result
// is nullopt; the OpenSSL objects are freed either way.
std::optional<OtherCa> MakeOtherCa(const fs::path& dir) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  X509* ca = NewCert(ca_key, "Loopback test root", nullptr, ca_key, true);
  X509* leaf = NewCert(leaf_key, "127.0.0.1", ca, ca_key, false);
  fs::path ca_dir = dir / "store";
  fs::create_directories(ca_dir);
  char hashed[16];
  // OpenSSL finds a CA in a folder by file name: eight hex digits of the subject name's hash, then
  // a dot and a counter that starts at 0. Under another name the root would not be found. The ten
  // characters and the closing zero fit into the 16 bytes.
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca));
  OtherCa out{ca_dir.string(), (dir / "leaf.pem").string(), (dir / "leaf-key.pem").string()};
  bool ok = WritePem(ca_dir / hashed, [&](FILE* f) { return PEM_write_X509(f, ca); }) &&
            WritePem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, leaf); }) &&
            WritePem(out.key_file, [&](FILE* f) {
              return PEM_write_PrivateKey(f, leaf_key, nullptr, nullptr, 0, nullptr, nullptr);
            });
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);
  if (!ok) return std::nullopt;
  return out;
}

// A body whose content depends on the position, so that lost or misplaced pieces show up in a
// comparison. Byte 0 is 'a' and byte 1 is 'f' (31 % 26 = 5). The i / 4096 term shifts the letters
// by one more step after each 4096 bytes; without it the text would simply repeat every 26 bytes.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 31 + i / 4096) % 26);
  return s;
}

// HTTPS test peer with the routes the cases need. Stalls end early when the server stops.
class TlsServer {
 public:
  // The routes are registered first, then the port is bound, and only then does the thread start
  // to serve. origin() is therefore usable as soon as the constructor returns, provided ok()
  // holds.
  TlsServer(const std::string& cert_file, const std::string& key_file)
      : server_(cert_file.c_str(), key_file.c_str()) {
    // httplib keeps one worker busy for as long as a connection is kept alive, and the stalling
    // routes hold theirs even longer. The pool is larger than the number of connections the tests
    // open at once, so no request has to wait for a free worker.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // High enough that the server does not close a connection because of its request count; such
    // closes would make a client reconnect and spoil the connection counts the tests compare.
    server_.set_keep_alive_max_count(100000);
    server_.set_keep_alive_timeout(2);
    server_.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      res.set_content("hello", "text/plain");
    });
    server_.Get("/id", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      Wait(milliseconds(20));  // keeps a burst of requests overlapping
      // The answer repeats the request's own number, which lets the caller notice if two
      // concurrent answers were mixed up.
      res.set_content(req.get_param_value("i"), "text/plain");
    });
    server_.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      res.status = 404;
      res.set_content(R"({"error":"no such round"})", "application/json");
    });
    server_.Get("/big", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      // The content provider below runs after this handler has returned, so the body lives in a
      // shared_ptr that the provider holds a copy of.
      auto body = std::make_shared<std::string>(Pattern(std::stoul(req.get_param_value("bytes"))));
      if (req.get_param_value("chunked") != "1") {
        res.set_content(*body, "application/octet-stream");
        return;
      }
      res.set_chunked_content_provider("application/octet-stream",
                                       [body](size_t offset, httplib::DataSink& sink) {
                                         // Pieces of at most 64 KiB, the last one cut to what is
                                         // left: 2000000 bytes go out as 30 full pieces and one of
                                         // 33920. The piece that reaches the end also calls
                                         // done(), which ends the chunked body; no total length is
                                         // announced beforehand.
                                         size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
                                         sink.write(body->data() + offset, n);
                                         if (offset + n == body->size()) sink.done();
                                         return true;
                                       });
    });
    server_.Get("/truncated", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      res.set_content_provider(100000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write(std::string(1000, 'x').data(), 1000);
        return false;  // the connection closes with most of the promised length missing
      });
    });
    auto stall = [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      // The wait ends when the time is over or the server is stopping, whichever comes first, so a
      // test can ask for a long stall without paying for it at teardown.
      Wait(milliseconds(std::stoi(req.get_param_value("ms"))));
      res.set_content("late", "text/plain");
    };
    server_.Get("/stall", stall);
    server_.Post("/stall", stall);
    // ?bytes= in ?chunk= pieces, ?pause= ms apart; with ?stop=1 nothing after the first piece.
    server_.Get("/trickle", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      const size_t total = std::stoul(req.get_param_value("bytes"));
      const size_t chunk = std::stoul(req.get_param_value("chunk"));
      const int pause = std::stoi(req.get_param_value("pause"));
      const bool stop = req.get_param_value("stop") == "1";
      res.set_content_provider(
          total, "application/octet-stream",
          [this, total, chunk, pause, stop](size_t offset, size_t, httplib::DataSink& sink) {
            // The first piece leaves at once, so the client has the headers and some body before
            // the waiting starts. With stop=1 the second call sits here for up to a minute and
            // then returns false, which drops the connection with the body incomplete.
            if (offset > 0) {
              Wait(milliseconds(stop ? 60'000 : pause));
              if (stop) return false;
            }
            // The last piece is cut to the bytes still owed, so the sum matches the announced
            // total even if chunk does not divide it.
            const std::string piece(std::min(chunk, total - offset), 't');
            return sink.write(piece.data(), piece.size());
          });
    });
    server_.Get("/huge-header", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      // One padding header by default; with lines=N there are N of them, X-Padding-0 upwards, each
      // with a value of the given size.
      const int lines = req.has_param("lines") ? std::stoi(req.get_param_value("lines")) : 1;
      for (int i = 0; i < lines; ++i)
        res.set_header("X-Padding-" + std::to_string(i),
                       std::string(std::stoul(req.get_param_value("bytes")), 'h'));
      res.set_content("ok", "text/plain");
    });
    server_.Post("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      // With 307 a client must repeat the same method and body at the new place, so /echo can show
      // whether the POST survived the hop. The Location is relative and has to be resolved against
      // this server's origin.
      res.status = 307;
      res.set_header("Location", "/echo");
    });
    // Redirects to ?to= with ?status= (302 by default).
    auto go = [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 302;
      res.set_header("Location", req.get_param_value("to"));
    };
    server_.Get("/go", go);
    server_.Post("/go", go);
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      // Shows the method that arrived and the ticket header, parted by a bar. A missing ticket
      // leaves nothing after the bar, so a GET without one reads "GET|".
      res.set_content(req.method + "|" + req.get_header_value("X-Vorrak-Ticket"), "text/plain");
    });
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Seen(req);
      // The fields are method, content type, ticket and body. Missing headers leave their place
      // empty: a bare POST of {} comes back as "POST|||{}".
      res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" +
                          req.get_header_value("X-Vorrak-Ticket") + "|" + req.body,
                      "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~TlsServer() {
    {
      // The flag changes under the mutex, so a handler that is about to sleep in Wait() either
      // sees it or gets the notification. This has to happen before the join below, because the
      // listening thread ends only after its workers have, and a worker in a long stall would hold
      // it up.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }

  // False when the certificate or key could not be used or no port could be bound; callers check
  // it before they use origin().
  bool ok() const { return server_.is_valid() && port_ > 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Connections that carried at least one request, told apart by the client's port.
  size_t connections() const {
    std::lock_guard lock(mutex_);
    return client_ports_.size();
  }

 private:
  // Called first in the handlers, on the pool's threads. Several requests over one connection come
  // from the same client port and so add a single entry to the set.
  void Seen(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    client_ports_.insert(req.remote_port);
  }
  void Wait(milliseconds ms) {
    // Waiting releases the mutex, so other handlers can still record their requests meanwhile. If
    // the server is already stopping the call returns at once.
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, ms, [this] { return stopping_; });
  }

  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  // Guards stopping_ and client_ports_, which are shared by the pool's threads and the test's
  // thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::set<int> client_ports_;
};

// A keep-alive TLS peer that drops each connection when its second request arrives, unanswered and
// with a reset: what a client sees when the server closes an idle connection just as it reuses it.
// Counts what reached it, so a test can tell whether a request was sent twice.
class DroppingServer {
 public:
  // Loads the certificate and listens on a free loopback port. Each step runs only if the ones
  // before it succeeded, and the accepting thread is started only when ok_ is true at the end.
  DroppingServer(const std::string& cert_file, const std::string& key_file) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = ctx_ != nullptr && SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) == 1;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, so the kernel chooses a free one, and getsockname writes that
    // number back into addr for port_.
    ok_ = ok_ && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
          ::listen(listener_, 16) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    if (ok_) thread_ = std::thread([this] { Accept(); });
  }
  // Shutting the listener down wakes the blocked accept(), which ends the accepting thread. It is
  // joined first, so connections_ no longer grows while its threads are joined, and the TLS
  // context is freed after its last user. A connection's thread may be waiting for another request
  // and then ends only when the client closes, so the client has to be destroyed before this
  // server.
  ~DroppingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : connections_) t.join();
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }
  // Request lines ("POST /answer") that arrived, answered or not.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Runs on thread_ until accept() fails, which is how the destructor stops it. Each connection is
  // served on a thread of its own, so one that waits for its second request does not keep the next
  // from being accepted.
  void Accept() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Speaks just enough HTTP/1.1 for the tests: reads a request's head up to the blank line, then
  // as many body bytes as its Content-Length says, records it, and answers or drops. The head is
  // read one byte at a time so that no part of the body is swallowed with it.
  void Serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // n counts the requests on this connection: request 0 is answered, request 1 is recorded and
      // then dropped.
      for (int n = 0;; ++n) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) head += c;
        if (head.find("\r\n\r\n") == std::string::npos) break;
        size_t length = 0;
        // The searched text is 16 characters long, so the number starts right behind it. A request
        // without the header, such as a plain GET, has a length of 0 and skips the body loop.
        if (size_t at = head.find("Content-Length: "); at != std::string::npos)
          length = std::stoul(head.substr(at + 16));
        std::string body(length, '\0');
        for (size_t got = 0; got < length;) {
          int r = SSL_read(ssl, body.data() + got, static_cast<int>(length - got));
          if (r <= 0) break;
          got += static_cast<size_t>(r);
        }
        {
          // Recorded before the answer or the drop, so that once the client has its result the
          // request is already in the list. What is kept is the part before the version: "GET
          // /first HTTP/1.1" becomes "GET /first".
          std::lock_guard lock(mutex_);
          requests_.push_back(head.substr(0, head.find(" HTTP/")));
        }
        if (n == 1) {
          // Lingering switched on with a time of zero makes close() send a reset instead of an
          // orderly end.
          linger reset{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          break;
        }
        // The length tells the client where the answer ends, and nothing asks it to close, so
        // under HTTP/1.1 it may keep the connection and send its next request there.
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      }
    }
    // SSL_set_fd leaves the descriptor with the caller, so freeing the TLS object does not close
    // it and it needs the close() that follows.
    SSL_free(ssl);
    ::close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;  // joined at the end; the listener thread alone adds to it
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Runs frames (drains of the main-thread queue) until every operation is done or 20 s pass.
bool DrainUntilDone(const std::vector<std::shared_ptr<HttpOperation>>& ops) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // Draining comes before the check because an operation becomes done inside the drain, not when
    // its answer arrives. An answer that comes in during the sleep is picked up on the next round.
    main_queue().Drain();
    bool all = true;
    for (const auto& op : ops) all = all && op->done();
    if (all) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// Sends a request through the asynchronous path, Start(), with the calling thread playing the main
// thread. The tests call Perform() directly for the blocking path, so the two can be compared on
// the same request.
HttpResponse Get(HttpClient& client, HttpRequest request) {
  auto op = client.Start(std::move(request));
  EXPECT_TRUE(DrainUntilDone({op}));
  return op->response();
}

HttpRequest Request(const std::string& url, const std::string& method = "GET") {
  HttpRequest r;
  r.method = method;
  r.url = url;
  return r;
}

// Lets the kernel pick a free port, reads its number and closes the socket without ever listening.
// A connection to that port is then refused, as long as no other program takes it in the meantime.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// What a failed transfer has to look like: no status and no partial body, even if headers or some
// of the bytes had arrived, and a text that says what went wrong.
void ExpectTransportFailure(const HttpResponse& r) {
  EXPECT_TRUE(r.transport_failed);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.error.empty());
}

// The certificates are made once for the whole suite, while each test gets a TlsServer of its own,
// so its connection count starts at zero.
class CurlHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto files = devserver::EnsureCertificates(TempDir("devserver").string());
    ASSERT_TRUE(files) << files.message();
    certs_ = new devserver::CertFiles(*files);
    auto other = MakeOtherCa(TempDir("other-ca"));
    ASSERT_TRUE(other);
    other_ = new OtherCa(*other);
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete other_;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(TempDir("").parent_path(), ec);
  }
  void SetUp() override {
    server_ = std::make_unique<TlsServer>(certs_->cert_file, certs_->key_file);
    ASSERT_TRUE(server_->ok());
  }
  // The queue is shared by the whole process. Running what is left in it here keeps a completion
  // of this test from turning up in the next one.
  void TearDown() override { main_queue().Drain(); }

  // Default options apart from the local CA, which is what signed the certificate of server_.
  CurlHttpClient::Options Trusting() const {
    CurlHttpClient::Options options;
    options.ca_file = certs_->ca_file;
    return options;
  }
  std::string Url(const std::string& path) const { return server_->origin() + path; }

  static devserver::CertFiles* certs_;
  static OtherCa* other_;
  std::unique_ptr<TlsServer> server_;
};

devserver::CertFiles* CurlHttpTest::certs_ = nullptr;
OtherCa* CurlHttpTest::other_ = nullptr;

// Which CA files and folders the client trusts, against a server of the local CA and one of a CA
// that stands in for the system store.
TEST_F(CurlHttpTest, TrustsTheSystemStoreAndTheExtraCaFileTogether) {
  TlsServer other_server(other_->cert_file, other_->key_file);
  ASSERT_TRUE(other_server.ok());
  struct Case {
    const char* name;
    bool extra_file;
    bool stand_in_store;  // false: the machine's real system store
    bool local_ok;
    // The expectations follow the two switches one by one: local_ok equals extra_file and other_ok
    // equals stand_in_store. The extra file therefore adds to the store and does not replace it.
    bool other_ok;
  } cases[] = {
      {"system store only", false, false, false, false},
      {"stand-in store only", false, true, false, true},
      {"extra file with the system store", true, false, true, false},
      {"extra file with the stand-in store", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlHttpClient::Options options;
    if (c.extra_file) options.ca_file = certs_->ca_file;
    if (c.stand_in_store) options.system_ca_dir = other_->ca_dir;
    // A new client for each case, so that no connection opened under the previous trust settings
    // can be reused.
    CurlHttpClient client(options);
    for (auto [origin, ok] :
         {std::pair{server_->origin(), c.local_ok}, std::pair{other_server.origin(), c.other_ok}}) {
      SCOPED_TRACE(origin);
      HttpResponse get = Get(client, Request(origin + "/hello"));
      HttpRequest post = Request(origin + "/echo", "POST");
      post.body = "{}";
      HttpResponse posted = client.Perform(post);
      if (ok) {
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.body, "hello");
        EXPECT_FALSE(get.transport_failed);
        EXPECT_EQ(posted.status, 200);
        EXPECT_EQ(posted.body, "POST|||{}");
      } else {
        ExpectTransportFailure(get);
        ExpectTransportFailure(posted);
        // The text must speak of the certificate; a refused connection or a timeout would also be
        // a transport failure, but would prove nothing about trust.
        EXPECT_NE(get.error.find("certificate"), std::string::npos) << get.error;
      }
    }
  }
}

TEST_F(CurlHttpTest, TimeLimitEndsAStalledRequestEarly) {
  CurlHttpClient client(Trusting());
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    HttpRequest request = Request(Url("/stall?ms=8000"), method);
    // The server would answer after 8 s. A finish within 4 s therefore shows that the 300 ms limit
    // ended the request, with plenty of room for a slow machine.
    request.timeout_ms = 300;
    auto begin = Clock::now();
    // The GET goes through Start() and the POST through Perform(), so the limit is checked on both
    // paths.
    HttpResponse r = std::string(method) == "GET" ? Get(client, request) : client.Perform(request);
    auto took = Clock::now() - begin;
    ExpectTransportFailure(r);
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
    EXPECT_LT(took, milliseconds(4000));
  }
}

TEST_F(CurlHttpTest, FiftyMegabyteBodyArrivesIntact) {
  CurlHttpClient client(Trusting());
  const size_t size = size_t{50} << 20;
  const std::string expected = Pattern(size);
  // The two requests differ in path and framing: this one runs through Start() with the length
  // announced, the next through Perform() with a chunked body whose size is unknown until its end.
  HttpResponse got = Get(client, Request(Url("/big?bytes=" + std::to_string(size))));
  HttpResponse performed = client.Perform(Request(Url("/big?chunked=1&bytes=" + std::to_string(size))));
  for (const HttpResponse* r : {&got, &performed}) {
    EXPECT_EQ(r->status, 200) << r->error;
    EXPECT_EQ(r->body.size(), size);
    EXPECT_TRUE(r->body == expected);  // no gtest diff of 50 MB
  }
}

TEST_F(CurlHttpTest, BrokenAnswersAreTransportFailures) {
  CurlHttpClient::Options capped = Trusting();
  // The cap is 1048576 bytes. With a known length the client could refuse 2000000 bytes from the
  // header alone; the chunked case forces it to count what arrives.
  capped.max_body_bytes = 1 << 20;
  CurlHttpClient client(capped);
  struct Case {
    const char* name;
    std::string url;
    const char* error_part;
  } cases[] = {
      {"cut-off body", Url("/truncated"), ""},
      {"closed port", "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/hello", ""},
      {"body over the cap, length known", Url("/big?bytes=2000000"), "exceeds 1048576 bytes"},
      {"body over the cap, chunked", Url("/big?chunked=1&bytes=2000000"), "exceeds 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const HttpResponse& r : {Get(client, Request(c.url)), client.Perform(Request(c.url))}) {
      ExpectTransportFailure(r);
      EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    }
  }
  // A body right at the cap still passes.
  EXPECT_EQ(Get(client, Request(Url("/big?chunked=1&bytes=1048576"))).body.size(), size_t{1} << 20);
}

TEST_F(CurlHttpTest, ErrorStatusIsAnAnswerWithItsBody) {
  CurlHttpClient client(Trusting());
  HttpResponse r = Get(client, Request(Url("/missing")));
  // The server did answer, so a 404 counts as a completed transfer: status and body are handed
  // over and the error text stays empty.
  EXPECT_FALSE(r.transport_failed);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"no such round"})");
  EXPECT_TRUE(r.error.empty());
}

TEST_F(CurlHttpTest, PostSendsHeadersAndFollowsRedirects) {
  CurlHttpClient client(Trusting());
  HttpRequest post = Request(Url("/redirect"), "POST");
  post.content_type = "application/json";
  post.headers = {{"X-Vorrak-Ticket", "picks-1"}};
  post.body = R"({"UserName":"a\"b"})";
  post.timeout_ms = 12000;
  HttpResponse r = client.Perform(post);
  EXPECT_EQ(r.status, 200) << r.error;
  // The answer comes from /echo and shows that content type, ticket and body were all repeated
  // after the hop within the same origin.
  EXPECT_EQ(r.body, R"(POST|application/json|picks-1|{"UserName":"a\"b"})");

  // Without following, the redirect itself is the answer and is not treated as a failure.
  post.follow_redirects = false;
  EXPECT_EQ(client.Perform(post).status, 307);

  // A line break in a value would add headers of the caller's choosing; nothing is sent.
  post.headers = {{"X-Vorrak-Ticket", "t\r\nX-Admin: 1"}};
  size_t before = server_->connections();
  HttpResponse refused = client.Perform(post);
  ExpectTransportFailure(refused);
  EXPECT_EQ(server_->connections(), before);
}

TEST_F(CurlHttpTest, CompletionsRunOnlyInsideTheMainThreadDrain) {
  CurlHttpClient client(Trusting());
  auto op = client.Start(Request(Url("/hello")));
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (main_queue().empty() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_FALSE(main_queue().empty());
  // Leaves time for an operation that wrongly finished on a network thread to show itself before
  // done() is checked.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(op->done());  // answered, but waits for the frame

  std::thread::id drained_on;
  // Another thread plays the main thread here: the completion runs wherever Drain() is called. The
  // join before the check makes its result visible to this thread.
  std::thread main([&] {
    drained_on = std::this_thread::get_id();
    main_queue().Drain();
  });
  main.join();
  ASSERT_TRUE(op->done());
  EXPECT_EQ(op->response().status, 200);
  EXPECT_NE(drained_on, std::this_thread::get_id());
}

TEST_F(CurlHttpTest, ConcurrentRequestsShareAFewConnections) {
  CurlHttpClient client(Trusting());
  // The second wave finds the first one's connections idle. The limit of 6 below covers both
  // waves, so it holds only if the later requests reuse them instead of opening new ones.
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::shared_ptr<HttpOperation>> ops;
    for (int i = 0; i < 40; ++i) ops.push_back(client.Start(Request(Url("/id?i=" + std::to_string(i)))));
    ASSERT_TRUE(DrainUntilDone(ops));
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(ops[i]->response().status, 200) << ops[i]->response().error;
      EXPECT_EQ(ops[i]->response().body, std::to_string(i));
    }
  }
  EXPECT_GE(server_->connections(), 1u);
  EXPECT_LE(server_->connections(), 6u);
  // The client's own count has to agree with the server's, which sees only connections that
  // carried a request; one that was opened and left unused would make the two differ.
  EXPECT_EQ(client.connections_opened(), static_cast<long>(server_->connections()));
}

TEST_F(CurlHttpTest, BlockingRequestsFromManyWorkersReuseConnections) {
  CurlHttpClient client(Trusting());
  constexpr int kWorkers = 6;
  constexpr int kEach = 8;
  std::vector<std::thread> workers;
  // Sized before the threads start, so each worker appends to its own inner vector and no lock is
  // needed.
  std::vector<std::vector<HttpResponse>> results(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        HttpRequest post = Request(Url("/echo"), "POST");
        // Gives each request a number of its own: request 3 of worker 2 sends 203. An answer
        // handed to the wrong worker would show.
        post.body = std::to_string(w * 100 + i);
        results[w].push_back(client.Perform(post));
      }
    });
  }
  for (auto& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(results[w][i].status, 200) << results[w][i].error;
      EXPECT_EQ(results[w][i].body, "POST|||" + std::to_string(w * 100 + i));
    }
  }
  // 48 requests over at most 6 connections: each worker has one request open at a time, so more
  // than one connection per worker would mean that idle ones were not reused.
  EXPECT_LE(server_->connections(), static_cast<size_t>(kWorkers));
}

TEST_F(CurlHttpTest, DestroyedClientFinishesWhatIsInFlight) {
  // Declared outside the block so that the operation outlives its client.
  std::shared_ptr<HttpOperation> stalled;
  {
    CurlHttpClient client(Trusting());
    stalled = client.Start(Request(Url("/stall?ms=8000")));
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // The client must not go before the request has reached the server, or the test would cover a
    // request that was still waiting to be sent.
    while (server_->connections() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(1));
  }
  // Destroying the client only queues the completion. The operation is still open here and
  // finishes in the drain below, under the same rule as an ordinary answer.
  EXPECT_FALSE(stalled->done());
  main_queue().Drain();
  ASSERT_TRUE(stalled->done());
  ExpectTransportFailure(stalled->response());
  EXPECT_EQ(stalled->response().error, "HTTP client shut down");
}

// Each kind of answer has its cap, checked as the body arrives; a texture GET gets the picture's.
TEST_F(CurlHttpTest, BodyCapsByKindAreTransportFailuresNamingTheCap) {
  CurlHttpClient client(Trusting());
  // One byte over the cap, 1048577, is the smallest body that has to be refused; at_cap below, one
  // byte smaller, has to pass.
  const std::string over = std::to_string(body_cap::kConfiguration.bytes + 1);
  for (const std::string& url : {Url("/big?bytes=" + over), Url("/big?chunked=1&bytes=" + over)}) {
    SCOPED_TRACE(url);
    HttpRequest request = Request(url);
    request.body_cap = body_cap::kConfiguration;
    for (const HttpResponse& r : {Get(client, request), client.Perform(request)}) {
      ExpectTransportFailure(r);
      EXPECT_EQ(r.error, "response body exceeds the configuration cap of 1048576 bytes");
    }
  }
  HttpRequest at_cap = Request(Url("/big?chunked=1&bytes=1048576"));
  at_cap.body_cap = body_cap::kConfiguration;
  EXPECT_EQ(Get(client, at_cap).body.size(), size_t{1} << 20);

  HttpRequest picture = Request(Url("/big?bytes=" + std::to_string(body_cap::kPicture.bytes + 1)));
  picture.decode_texture = true;
  // Started directly and not through Get(), because the texture is read from the operation and
  // Get() returns just the response.
  auto op = client.Start(picture);
  ASSERT_TRUE(DrainUntilDone({op}));
  EXPECT_EQ(op->response().error, "response body exceeds the picture cap of 33554432 bytes");
  ASSERT_NE(op->texture(), nullptr);
  EXPECT_EQ(op->texture()->width, kStandInSize);
}

// A GET whose server stalls (before its headers, or after them) fails once it has moved too little for
// the no-progress time; one that moves slowly but steadily completes.
TEST_F(CurlHttpTest, StalledGetsFailAndSlowButMovingOnesComplete) {
  CurlHttpClient::Options options = Trusting();
  // With these settings a transfer has to keep moving at least 1000 bytes for a second. The /stall
  // case sends nothing at all; the /trickle case sends its headers and 1000 bytes, then falls
  // silent.
  options.low_speed_bytes = 1000;
  options.low_speed_seconds = 1;
  CurlHttpClient client(options);
  for (const std::string& url :
       {Url("/stall?ms=8000"), Url("/trickle?bytes=100000&chunk=1000&pause=0&stop=1")}) {
    SCOPED_TRACE(url);
    const auto begin = Clock::now();
    HttpResponse r = Get(client, Request(url));
    ExpectTransportFailure(r);
    EXPECT_NE(r.error.find("Operation too slow"), std::string::npos) << r.error;
    // Below the 8 s of /stall, so an answer that was simply awaited to its end would not pass.
    EXPECT_LT(Clock::now() - begin, milliseconds(6000));
  }
  // 600 KB at 20 KB every 100 ms: slow, well above the limit, and three times the no-progress time.
  HttpResponse slow = Get(client, Request(Url("/trickle?bytes=600000&chunk=20000&pause=100")));
  EXPECT_EQ(slow.status, 200) << slow.error;
  EXPECT_EQ(slow.body.size(), 600000u);
}

// A peer that takes the connection and never completes the TLS handshake: the connect limit ends it.
TEST_F(CurlHttpTest, ConnectLimitEndsAHandshakeThatNeverComes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel accepts; nobody answers
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  CurlHttpClient::Options options = Trusting();
  // The TCP connection succeeds here, so the limit has to cover the TLS handshake as well and not
  // just the TCP connect.
  options.connect_timeout_ms = 300;
  CurlHttpClient client(options);
  const auto begin = Clock::now();
  HttpResponse r = Get(client, Request("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x"));
  ::close(listener);
  ExpectTransportFailure(r);
  EXPECT_NE(r.error.find("timeout"), std::string::npos) << r.error;
  EXPECT_LT(Clock::now() - begin, milliseconds(4000));
}

// One line over libcurl's own line limit, or several lines over the cap together.
TEST_F(CurlHttpTest, OversizedResponseHeadersAreNamedAsSuch) {
  CurlHttpClient client(Trusting());
  // The second query sends two lines of 60000 bytes. Either alone is below 102400, together they
  // are above it, so the sum must be counted. Both cases have to give the same message, although
  // the first is stopped by a single line.
  for (const char* query : {"bytes=200000", "bytes=60000&lines=2"}) {
    SCOPED_TRACE(query);
    HttpResponse r = Get(client, Request(Url("/huge-header?" + std::string(query))));
    ExpectTransportFailure(r);
    EXPECT_EQ(r.error, "response headers exceed 102400 bytes");
  }
  EXPECT_EQ(Get(client, Request(Url("/huge-header?bytes=50000"))).body, "ok");
}

// The project's own development server: its test routes over the same client.
TEST_F(CurlHttpTest, TalksToTheDevServer) {
  devserver::Options options;
  // The same folder in which SetUpTestSuite had its certificates made. The client below still
  // trusts the CA file the server itself names.
  options.state_dir = TempDir("devserver").string();
  Result<std::unique_ptr<devserver::DevServer>> started = devserver::DevServer::Start(options);
  ASSERT_TRUE(started) << started.message();
  std::unique_ptr<devserver::DevServer> dev = std::move(started).value();
  CurlHttpClient::Options trust;
  trust.ca_file = dev->ca_file();
  CurlHttpClient client(trust);

  std::vector<std::shared_ptr<HttpOperation>> ops;
  for (int i = 0; i < 20; ++i) ops.push_back(client.Start(Request(dev->origin() + "/_test/status/404")));
  ops.push_back(client.Start(Request(dev->origin() + "/_test/redirect")));
  ASSERT_TRUE(DrainUntilDone(ops));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ops[i]->response().status, 404) << ops[i]->response().error;
    EXPECT_EQ(ops[i]->response().body, R"({"status":404})");
  }
  EXPECT_EQ(ops.back()->response().status, 200) << ops.back()->response().error;
  // 21 requests were started at once, so the bound holds only if they share connections.
  EXPECT_LE(dev->connections_accepted(), 6u);

  HttpRequest big = Request(dev->origin() + "/_test/big?mb=3");
  big.timeout_ms = 12000;
  HttpResponse r = client.Perform(big);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body.size(), size_t{3} << 20);
  ExpectTransportFailure(client.Perform(Request(dev->origin() + "/_test/truncated")));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A GET that meets a connection the server has just dropped goes again, once, on a new connection;
// a POST is never sent twice, whatever became of its connection.
TEST_F(CurlHttpTest, StaleConnectionResendsAGetButNeverAPost) {
  DroppingServer dropping(certs_->cert_file, certs_->key_file);
  ASSERT_TRUE(dropping.ok());
  // Declared after the server and so destroyed before it, which closes the connections that the
  // server's destructor waits for.
  CurlHttpClient client(Trusting());
  EXPECT_EQ(Get(client, Request(dropping.origin() + "/first")).status, 200);
  HttpResponse again = Get(client, Request(dropping.origin() + "/second"));
  EXPECT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(again.body, "ok");
  // The first connection answers /first and is dropped on /second; the repeat opens a second
  // connection, where it is the first request and gets its answer. Hence two connections, and
  // /second twice in the list.
  EXPECT_EQ(dropping.accepted(), 2);
  EXPECT_EQ(dropping.requests(), (std::vector<std::string>{"GET /first", "GET /second", "GET /second"}));

  // The same through Perform(): a drop in between must not show in the result. Afterwards the
  // newest connection has answered one request, so the next one sent over it will be dropped.
  HttpResponse blocking = client.Perform(Request(dropping.origin() + "/third"));
  HttpResponse blocking_again = client.Perform(Request(dropping.origin() + "/fourth"));
  EXPECT_EQ(blocking.status, 200) << blocking.error;
  EXPECT_EQ(blocking_again.status, 200) << blocking_again.error;

  // The POST goes out on the kept connection, which is dropped under it: it fails, and the server
  // has seen it exactly once.
  HttpRequest post = Request(dropping.origin() + "/answer", "POST");
  post.body = "{}";
  HttpResponse posted = client.Perform(post);
  // The count is the point here: a client that repeated the POST after the drop would leave two
  // entries.
  std::vector<std::string> seen = dropping.requests();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /answer"), 1) << posted.error;
}

// A POST is kept off a connection that sat idle long enough for the server to be closing it.
TEST_F(CurlHttpTest, StaleConnectionKeepsAPostOffAnIdleConnection) {
  DroppingServer dropping(certs_->cert_file, certs_->key_file);
  ASSERT_TRUE(dropping.ok());
  CurlHttpClient client(Trusting());
  EXPECT_EQ(client.Perform(Request(dropping.origin() + "/first")).status, 200);
  // Longer than the client is willing to trust an idle connection with a POST. Had it reused the
  // old one, the POST would be the second request there and would be dropped; the 200 and the
  // second accepted connection show that it did not.
  std::this_thread::sleep_for(milliseconds(2200));
  HttpRequest post = Request(dropping.origin() + "/answer", "POST");
  post.body = "{}";
  HttpResponse posted = client.Perform(post);
  EXPECT_EQ(posted.status, 200) << posted.error;
  EXPECT_EQ(dropping.accepted(), 2);
}

// Percent-encodes a URL so that it fits into one query value: ':' becomes "%3A", while '/' stays.
// '?', '&' and '=' are encoded too, so a target's own query is not taken for a part of the outer
// one, and so is '%', which lets encoded URLs be nested.
std::string Escaped(const std::string& url) {
  std::string out;
  // Read as unsigned, since isalnum is undefined for negative values and a byte above 127 must
  // print as two hex digits.
  for (unsigned char c : url) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Redirects stay on HTTPS, and a ticket or a body stays within its origin; whatever is refused
// reaches neither the other origin nor the plain-HTTP listener.
TEST_F(CurlHttpTest, RedirectsStayOnHttpsAndKeepTicketsAndBodiesAtHome) {
  TlsServer other(certs_->cert_file, certs_->key_file);  // another port: another origin
  ASSERT_TRUE(other.ok());
  // A server without TLS whose routes match whatever path is asked for. It exists to count: a
  // single request here means that something went out unencrypted.
  httplib::Server plain;
  std::atomic<int> plain_requests{0};
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content("plain", "text/plain");
  });
  plain.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content("plain", "text/plain");
  });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  ASSERT_GT(plain_port, 0);
  std::thread plain_thread([&] { plain.listen_after_bind(); });
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain_port) + "/echo";
  const std::string other_url = other.origin() + "/echo";
  // Same host and port as the server, but plain HTTP.
  const std::string downgrade = "http" + server_->origin().substr(5) + "/echo";

  struct Case {
    const char* name;
    const char* method;
    bool ticket;
    std::string target;
    int status;
    std::string body;  // expected answer; empty: the redirect is refused
  } cases[] = {
      {"plain GET to another HTTPS origin", "GET", false, other_url, 302, "GET|"},
      {"plain GET within the origin", "GET", false, "/echo", 301, "GET|"},
      {"ticket GET within the origin", "GET", true, server_->origin() + "/echo", 302, "GET|picks-1"},
      {"ticket GET to another origin", "GET", true, other_url, 302, ""},
      {"POST 307 to another origin", "POST", false, other_url, 307, ""},
      {"POST 303 within the origin becomes a GET", "POST", true, "/echo", 303, "GET|picks-1"},
      {"plain GET to plain HTTP", "GET", false, plain_url, 302, ""},
      {"ticket GET to plain HTTP on the same host and port", "GET", true, downgrade, 302, ""},
      {"POST 308 to plain HTTP", "POST", true, plain_url, 308, ""},
  };
  CurlHttpClient client(Trusting());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target and the status travel in the query of /go, so one route serves the whole table.
    HttpRequest request =
        Request(Url("/go?status=" + std::to_string(c.status) + "&to=" + Escaped(c.target)), c.method);
    if (c.ticket) request.headers = {{"X-Vorrak-Ticket", "picks-1"}};
    if (std::string(c.method) == "POST") request.body = "{\"secret\":1}";
    std::vector<HttpResponse> answers;
    // A GET is checked on both paths, a POST on the blocking one.
    if (std::string(c.method) == "GET") answers.push_back(Get(client, request));
    answers.push_back(client.Perform(request));
    for (const HttpResponse& r : answers) {
      if (c.body.empty()) {
        ExpectTransportFailure(r);
        // The error names the full target, so a relative one is completed with the server's origin
        // before the comparison.
        const std::string absolute = c.target[0] == '/' ? server_->origin() + c.target : c.target;
        EXPECT_EQ(r.error, "redirect refused: " + absolute);
      } else {
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, c.body);
      }
    }
  }
  // Only the plain GET reached the other origin, once from Start() and once from Perform().
  EXPECT_EQ(other.connections(), 2u);
  EXPECT_EQ(plain_requests.load(), 0);

  // Plain HTTP is not spoken at all, and hops are limited.
  HttpResponse direct = client.Perform(Request(plain_url));
  ExpectTransportFailure(direct);
  EXPECT_EQ(plain_requests.load(), 0);
  std::string loop = "/echo";
  // Each round wraps the path in one more redirect: "/go?to=/echo", then
  // "/go?to=/go%3Fto%3D/echo". The server decodes one layer per hop, so 11 rounds need 11
  // redirects to reach /echo, one more than allowed.
  for (int i = 0; i < 11; ++i) loop = "/go?to=" + Escaped(loop);
  HttpResponse looped = client.Perform(Request(Url(loop)));
  ExpectTransportFailure(looped);
  EXPECT_EQ(looped.error, "more than 10 redirects");
  // The thread has to be stopped and joined before plain and the counter go out of scope, since
  // its handlers use both.
  plain.stop();
  plain_thread.join();
}

}  // namespace
}  // namespace kv
