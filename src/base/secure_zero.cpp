#include "base/secure_zero.h"

#include <openssl/crypto.h>

namespace vnx {

void secure_zero(void* p, size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

}  // namespace vnx
