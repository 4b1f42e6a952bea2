#!/bin/sh
# Makes a throw-away certificate authority and one server certificate signed
# by it, for the loopback stand-ins. Use: make-test-certs.sh <dir> <dns name>...
# Writes <dir>/ca.pem, <dir>/server.pem and <dir>/server-key.pem.
set -eu
dir=$1
shift
[ $# -gt 0 ] || { echo "make-test-certs.sh: no host names" >&2; exit 2; }
mkdir -p "$dir"
san=""
for name in "$@"; do san="${san:+$san,}DNS:$name"; done
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout ca-key.pem -out ca.pem -subj "/CN=Corvane Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server-key.pem -out server.csr -subj "/CN=$1" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' "$san" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
