// Local TLS material for the development server: a private CA and a server certificate for the
// loopback names, made once per state folder and reused afterwards so clients can pin the CA file.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::devserver {

struct CertFiles {
  std::string ca_file;    // PEM, the CA certificate clients trust
  std::string cert_file;  // PEM, server certificate signed by the CA (127.0.0.1, localhost)
  std::string key_file;   // PEM, the server's private key (mode 0600)
};

// Creates state_dir and the three files on first use; later calls reuse files that still load, match
// and are not about to expire; an error naming what failed otherwise.
Result<CertFiles> EnsureCertificates(const std::string& state_dir);

}  // namespace kv::devserver
