#include "launcher/signature_key.h"

#include <tommath.h>

#include "foundation/block_pool.h"

#include "launcher/signature_key_data.h"

namespace {

// Reads a key from its hex texts; false unless both parse and the key has
// the expected shape.
bool ReadKey(const char* exponentHex, const char* modulusHex, mp_int* e, mp_int* n) {
  if (exponentHex == nullptr || modulusHex == nullptr || *exponentHex == 0 || *modulusHex == 0) return false;
  for (const char* p : {exponentHex, modulusHex}) {
    for (; *p != 0; ++p) {
      char c = *p;
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
  }
  if (mp_read_radix(e, exponentHex, 16) != MP_OKAY) return false;
  if (mp_read_radix(n, modulusHex, 16) != MP_OKAY) return false;
  if (mp_count_bits(n) != kSignatureModulusBits) return false;
  if (mp_count_bits(e) < 2 || mp_iseven(e)) return false;
  return true;
}

}  // namespace

mp_int SignatureKeyExponent;
mp_int SignatureKeyModulus;

namespace {

// Built during static initialisation, cleared at exit.
struct SignatureKeyHolder {
  bool usable = false;
  SignatureKeyHolder() {
    if (mp_init_multi(&SignatureKeyExponent, &SignatureKeyModulus, nullptr) != MP_OKAY) return;
    usable = ReadKey(kSignatureKeyExponentHex, kSignatureKeyModulusHex, &SignatureKeyExponent, &SignatureKeyModulus);
  }
  ~SignatureKeyHolder() { mp_clear_multi(&SignatureKeyExponent, &SignatureKeyModulus, nullptr); }
};
SignatureKeyHolder TheSignatureKey;

}  // namespace

bool SignatureKeyUsable() { return TheSignatureKey.usable; }

bool IsUsableSignatureKey(const char* exponentHex, const char* modulusHex) {
  mp_int e, n;
  if (mp_init_multi(&e, &n, nullptr) != MP_OKAY) return false;
  bool ok = ReadKey(exponentHex, modulusHex, &e, &n);
  mp_clear_multi(&e, &n, nullptr);
  return ok;
}

bool RecoverSignatureBlock(const uint8_t* signature, size_t size, std::vector<uint8_t>& block) {
  block.clear();
  if (!TheSignatureKey.usable) return false;
  // Leading zero bytes do not change the number: a server may write the
  // signature with one in front or leave out those of a small value. More
  // significant bytes than the modulus has make a number above every
  // modulus of that size, which no genuine signature is; it is refused
  // before any big-number work (reading a long one is quadratic in its
  // length, and a server could send megabytes).
  while (size != 0 && *signature == 0) {
    ++signature;
    --size;
  }
  if (size > kSignatureModulusBits / 8) return true;
  mp_int s, m;
  if (mp_init_multi(&s, &m, nullptr) != MP_OKAY) return true;  // m taken as 0
  if (mp_from_ubin(&s, signature, size) == MP_OKAY &&
      mp_exptmod(&s, &SignatureKeyExponent, &SignatureKeyModulus, &m) == MP_OKAY) {
    size_t len = mp_ubin_size(&m);
    size_t written = 0;
    if (len != 0) {
      // The bytes go through a block from this thread's pools (a download
      // task has none, so the heap serves it), then into the caller's block.
      BlockHandle buffer;
      PoolAllocate(buffer, len, 16, 0);
      if (mp_to_ubin(&m, static_cast<uint8_t*>(buffer.pointer), len, &written) != MP_OKAY) written = 0;
      block.assign(static_cast<uint8_t*>(buffer.pointer), static_cast<uint8_t*>(buffer.pointer) + written);
      PoolFree(buffer.pointer);
    }
  }
  mp_clear_multi(&s, &m, nullptr);
  return true;
}
