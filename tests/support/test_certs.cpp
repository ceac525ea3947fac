/*
 * Makes keys and certificates by running the openssl tool in one shared temporary directory and
 * hands out their paths. The public functions take the mutex first, then have the two CAs made if
 * they do not exist yet, and then make or look up what was asked for. Finished pairs are kept in
 * static storage, so a repeated call returns the same files. The helpers do not lock, so call them
 * with the mutex held.
 */
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "support/run_binary.h"

namespace testing_support {
namespace {

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}

// Runs one openssl command in `dir`; its chatter goes to a log file there.
void Openssl(const std::string& dir, const std::string& arguments) {
  // The string goes through a shell, so a single quote inside `dir` or a name would break the
  // command.
  const std::string command = "cd '" + dir + "' && openssl " + arguments + " >>openssl.log 2>&1";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "openssl failed: " << arguments << "\n"
                  << ReadFileOrEmpty(dir + "/openssl.log");
    throw std::runtime_error("openssl");
  }
}

const std::string& Dir() {
  static const std::string dir = TempDir();
  return dir;
}

const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void MakeCa(const std::string& name) {
  Openssl(Dir(), std::string("req -x509 ") + kNewKey + " -keyout " + name + ".key -out " + name +
                     ".pem -days 3 -subj '/CN=" + name +
                     "' -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign,cRLSign");
}

// A leaf certificate `name` signed by the CA `ca`, with these extensions.
KeyPair MakeLeaf(const std::string& name, const std::string& ca, const std::string& extensions) {
  // The extensions go into a file of their own because signing a request does not copy extensions
  // from it by default.
  WriteFile(Dir() + "/" + name + ".ext", extensions);
  Openssl(Dir(), std::string("req ") + kNewKey + " -keyout " + name + ".key -out " + name +
                     ".csr -subj '/CN=" + name + "'");
  Openssl(Dir(), "x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                     ".key -CAcreateserial -out " + name + ".pem -days 3 -extfile " + name +
                     ".ext");
  return {Dir() + "/" + name + ".pem", Dir() + "/" + name + ".key"};
}

// The two CAs, made at the first call.
void EnsureCas() {
  static bool made = false;
  if (made) return;
  MakeCa("private-ca");
  MakeCa("unrelated-ca");
  // Set last: if making a CA throws, the next call tries again.
  made = true;
}

}  // namespace

std::string PrivateCaFile() {
  std::lock_guard<std::mutex> lock(Lock());
  EnsureCas();
  return Dir() + "/private-ca.pem";
}

std::string UnrelatedCaFile() {
  std::lock_guard<std::mutex> lock(Lock());
  EnsureCas();
  return Dir() + "/unrelated-ca.pem";
}

KeyPair ServerCertificate(const std::string& address, bool unrelated) {
  std::lock_guard<std::mutex> lock(Lock());
  EnsureCas();
  static std::map<std::string, KeyPair> made;
  const std::string ca = unrelated ? "unrelated-ca" : "private-ca";
  const std::string name = "server-" + address + "-" + ca;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  // Clients compare an IP address with the subjectAltName entry, so the name in the subject would
  // not be enough.
  const KeyPair pair = MakeLeaf(name, ca,
                                "subjectAltName=IP:" + address +
                                    "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  made[name] = pair;
  return pair;
}

KeyPair ClientCertificate() {
  std::lock_guard<std::mutex> lock(Lock());
  EnsureCas();
  // If MakeLeaf throws, the static stays uninitialised and the next call runs it again.
  static const KeyPair pair =
      MakeLeaf("client", "private-ca", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
  return pair;
}

}  // namespace testing_support
