// Certificates made at test time with the openssl command-line tool, once
// per test process, below a temporary directory: a private CA, an unrelated
// CA, server certificates for one loopback address each, and a client
// certificate. Every key is an unencrypted PEM file.
#pragma once

#include <string>

namespace testing_support {

struct KeyPair {
  std::string cert;  // path of the PEM certificate
  std::string key;   // path of the PEM key
};

// The private CA's certificate (what a tls.ca_file names).
std::string PrivateCaFile();
// Another CA that signed none of the certificates below.
std::string UnrelatedCaFile();
// A server certificate for the IP address `address`, signed by the private
// CA, or by the unrelated one when `unrelated`.
KeyPair ServerCertificate(const std::string& address, bool unrelated = false);
// A client certificate signed by the private CA.
KeyPair ClientCertificate();

}  // namespace testing_support
