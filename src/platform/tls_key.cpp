/*
 * Reads both files, parses them with OpenSSL and compares the pair, returning at the first step
 * that fails; an empty Status means that the key fits. Smart pointers own the OpenSSL objects, so
 * each early return frees them.
 */
#include "platform/tls_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/fs.h"

namespace tls {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};

// Asked for a pass phrase, we have none to give: the read then fails
// instead of prompting.
int noPassPhrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // A refusal and a file without a key both end in a null key; the flag set above tells them
  // apart.
  return -1;
}

// The BIO reads the bytes of `text` in place, so `text` must outlive it.
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

platform::Status CheckClientKey(const std::string& certFile, const std::string& keyFile) {
  const platform::Result<std::string> keyText = fs::ReadRegularFile(keyFile);
  if (!keyText.ok()) return {"cannot read the file: " + keyText.error};
  const platform::Result<std::string> certText = fs::ReadRegularFile(certFile);
  if (!certText.ok()) return {"cannot read tls.cert_file: " + certText.error};

  bool askedForPassPhrase = false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(
      memoryBio(keyText.value).get(), nullptr, noPassPhrase, &askedForPassPhrase));
  // OpenSSL queues errors per thread; left there, they could be taken for the failure of a later
  // call.
  ERR_clear_error();
  // Must come before the null check, which would report an encrypted key as no key.
  if (askedForPassPhrase) {
    return {
        "the key is encrypted with a pass phrase, which nothing could answer in an unattended run; "
        "give a key without one (openssl pkey -in KEY -out PLAIN)"};
  }
  if (!key) return {"the file holds no PEM private key"};
  std::unique_ptr<X509, CertFree> cert(
      PEM_read_bio_X509(memoryBio(certText.value).get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!cert) return {"tls.cert_file holds no PEM certificate"};
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return {"the key does not belong to the certificate of tls.cert_file"};
  }
  return {};
}

}  // namespace tls
