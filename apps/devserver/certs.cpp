/*
 * Makes or reuses a private CA and a loopback server certificate, kept as PEM files in a state
 * folder. EnsureCertificates takes a file lock and returns the stored set if it still verifies;
 * otherwise it makes two fresh P-256 keys, signs both certificates with the CA's key and writes
 * the files. The CA's private key is never written, so a stored CA cannot sign a replacement and
 * renewal makes a new CA too. Clients must then read the CA file again.
 */
#include "apps/devserver/certs.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kv::devserver {
namespace {

namespace fs = std::filesystem;

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;
using BioPtr = std::unique_ptr<BIO, Deleter>;

// Counted from creation; together with kRenewDays it means a set is replaced once 818 days have
// passed.
constexpr long kValidDays = 825;
// Regenerate when fewer than this many days are left, so a long-lived state folder never serves an
// expired certificate.
constexpr int kRenewDays = 7;

// Appends the oldest queued OpenSSL error, if there is one, then empties the queue so that
// leftovers cannot turn up in a later message.
std::string OpenSslError(const std::string& what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// value uses OpenSSL's configuration syntax, where a "critical," prefix marks the extension as
// critical. "hash" and "keyid" read from the certificates in the context, so cert needs its public
// key before this is called. X509_add_ext stores a copy, hence the free on success as well.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Fills 16 random bytes and clears the top bit, leaving 127 random bits: a first byte of 0xff
// becomes 0x7f. Random serials keep certificates apart without a stored counter.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // keep the serial positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// With no issuer the certificate is its own signer, which is how the CA is made; issuer_key must
// then belong to the same pair as key. Null means that a step failed.
CertPtr MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  // The version field counts from zero, so 2 means X.509 v3, which extensions need.
  if (X509_set_version(cert.get(), 2) != 1 || !SetRandomSerial(cert.get())) return nullptr;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);  // tolerate small clock skew
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24L * 3600L);
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kavori development"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The subject must be complete by now, because a self-signed certificate copies its own subject
  // as issuer.
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;

  bool ok = true;
  if (is_ca) {
    // pathlen:0 lets this CA sign server certificates but no further CA.
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Taken from the issuer's subject key identifier; "always" makes this fail if the CA has none,
    // so the CA branch must keep adding its own.
    ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return nullptr;
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Writes through a temporary file and renames, so a crash never leaves a half-written PEM behind.
Status WriteFileAtomic(const fs::path& path, const std::string& data, mode_t mode) {
  // The temporary file sits beside its target so that the rename stays within one file system, and
  // the process id keeps two processes off each other's file.
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return Error("cannot write " + tmp.string());
  ::chmod(tmp.c_str(), mode);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose flushes the buffer, so a full disk may show only here; it runs even when the write fell
  // short.
  ok = (std::fclose(f) == 0) && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) {
    fs::remove(tmp, ec);
    return Error("cannot write " + path.string());
  }
  return {};
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own buffer, so it is copied out before bio is freed.
  return std::string(data, static_cast<size_t>(len));
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

CertPtr LoadCert(const fs::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) return nullptr;
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr LoadKey(const fs::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) return nullptr;
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// X509_cmp_time gives 0 for a date it cannot read, so <= 0 treats such a certificate as expiring
// and has it replaced.
bool ExpiresSoon(X509* cert) {
  time_t limit = time(nullptr) + static_cast<time_t>(kRenewDays) * 24 * 3600;
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) <= 0;
}

// True when the stored files form a usable set: the key matches the server certificate, the CA
// signed it, and neither is close to expiry.
bool ExistingSetUsable(const CertFiles& files) {
  CertPtr ca = LoadCert(files.ca_file);
  CertPtr cert = LoadCert(files.cert_file);
  KeyPtr key = LoadKey(files.key_file);
  if (!ca || !cert || !key) return false;
  if (X509_check_private_key(cert.get(), key.get()) != 1) return false;
  if (ExpiresSoon(ca.get()) || ExpiresSoon(cert.get())) return false;
  // The stored CA is the only trust anchor here, so a server certificate left from a different CA
  // fails although both CAs carry the same name.
  std::unique_ptr<X509_STORE, Deleter> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, Deleter> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_add_cert(store.get(), ca.get()) != 1) return false;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) return false;
  bool ok = X509_verify_cert(ctx.get()) == 1;
  return ok;
}

}  // namespace

Result<CertFiles> EnsureCertificates(const std::string& state_dir) {
  if (state_dir.empty()) return Error("no state folder given");
  std::error_code ec;
  fs::create_directories(state_dir, ec);
  if (ec) return Error("cannot create " + state_dir + ": " + ec.message());
  fs::path dir = fs::absolute(state_dir, ec);
  if (ec) dir = state_dir;
  CertFiles files{(dir / "ca.pem").string(), (dir / "server.pem").string(),
                  (dir / "server-key.pem").string()};

  // Several test processes may share one state folder; only one of them makes the set.
  struct Lock {
    int fd;
    ~Lock() {
      if (fd >= 0) ::close(fd);  // closing releases the lock
    }
  } lock{::open((dir / ".certs.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)};
  if (lock.fd >= 0) ::flock(lock.fd, LOCK_EX);

  // Checked under the lock, so a process that waited for it finds the set the first one made.
  if (fs::exists(files.ca_file) && fs::exists(files.cert_file) && fs::exists(files.key_file) &&
      ExistingSetUsable(files)) {
    ERR_clear_error();
    return files;
  }
  ERR_clear_error();

  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return Error(OpenSslError("key generation failed"));
  CertPtr ca = MakeCert(ca_key.get(), "Kavori development CA", nullptr, ca_key.get(), true);
  if (!ca) return Error(OpenSslError("CA certificate failed"));
  CertPtr server = MakeCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
  if (!server) return Error(OpenSslError("server certificate failed"));
  // All three texts are ready before the first write, so an encoding failure leaves the stored
  // files as they were.
  std::string ca_pem = CertPem(ca.get());
  std::string server_pem = CertPem(server.get());
  std::string key_pem = KeyPem(server_key.get());
  if (ca_pem.empty() || server_pem.empty() || key_pem.empty())
    return Error(OpenSslError("PEM encoding failed"));
  // The key goes first and the CA last: a set is only picked up again once the CA file exists.
  KV_TRY(WriteFileAtomic(files.key_file, key_pem, 0600));
  KV_TRY(WriteFileAtomic(files.cert_file, server_pem, 0644));
  KV_TRY(WriteFileAtomic(files.ca_file, ca_pem, 0644));
  return files;
}

}  // namespace kv::devserver
