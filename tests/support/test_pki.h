// Test helper: a certificate authority of its own and two server
// certificates it issued, made with the openssl command in a test directory:
// ca.pem; good.pem/good.key for localhost, 127.0.0.1 and ::1; other.pem/other.key
// for other.example only. Files live as long as the directory.
#pragma once

#include <cstdlib>
#include <string>

inline bool make_test_pki(const std::string &directory) {
  std::string command =
      "cd '" + directory +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj '/CN=Ostrand Test CA' "
      "&& for name in good other; do "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $name.key -out $name.csr "
      "-subj /CN=$name || exit 1; done "
      "&& printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\\nbasicConstraints=CA:FALSE\\n' > good.cnf "
      "&& printf 'subjectAltName=DNS:other.example\\nbasicConstraints=CA:FALSE\\n' > other.cnf "
      "&& for name in good other; do "
      "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2 "
      "-extfile $name.cnf || exit 1; done";
  return system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}
