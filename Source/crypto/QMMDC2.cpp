// The low-level DES calls are deprecated in OpenSSL 3 but are the only single-DES block
// primitive that needs no provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "QMMDC2.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>

namespace {

// The key of one half: its first byte's bits 6 and 5 forced (01 for the first half, 10 for the
// second) and every byte given odd parity, then encrypts `in` into `out`.
void EncryptWithHalf(unsigned char* half, unsigned char forced, const unsigned char* in, unsigned char* out) {
    half[0] = static_cast<unsigned char>((half[0] & 0x9f) | forced);
    DES_cblock key;
    std::memcpy(key, half, sizeof key);
    DES_set_odd_parity(&key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, sizeof input);
    DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
    std::memcpy(out, output, sizeof output);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(key, sizeof key);
}

}  // namespace

QMMDC2::QMMDC2() {
    std::memset(h_, 0x52, sizeof h_);
    std::memset(hh_, 0x25, sizeof hh_);
}

QMMDC2::~QMMDC2() { OPENSSL_cleanse(pending_, sizeof pending_); }

void QMMDC2::Block(const unsigned char* block) {
    unsigned char d[8];
    unsigned char dd[8];
    EncryptWithHalf(h_, 0x40, block, d);
    EncryptWithHalf(hh_, 0x20, block, dd);
    // Each half keeps its own left word and takes the other's right word.
    for (int i = 0; i < 4; ++i) {
        h_[i] = block[i] ^ d[i];
        hh_[i] = block[i] ^ dd[i];
    }
    for (int i = 4; i < 8; ++i) {
        h_[i] = block[i] ^ dd[i];
        hh_[i] = block[i] ^ d[i];
    }
}

void QMMDC2::Update(const void* bytes, std::size_t length) {
    if (length == 0) return;
    const auto* in = static_cast<const unsigned char*>(bytes);
    if (pendingLength_ > 0) {
        const std::size_t take = std::min(length, sizeof pending_ - pendingLength_);
        std::memcpy(pending_ + pendingLength_, in, take);
        pendingLength_ += take;
        in += take;
        length -= take;
        if (pendingLength_ < sizeof pending_) return;
        Block(pending_);
        pendingLength_ = 0;
    }
    for (; length >= 8; in += 8, length -= 8) Block(in);
    std::memcpy(pending_, in, length);
    pendingLength_ = length;
}

std::array<unsigned char, QMMDC2::kDigestLength> QMMDC2::Final() {
    if (pendingLength_ > 0) {
        std::memset(pending_ + pendingLength_, 0, sizeof pending_ - pendingLength_);
        Block(pending_);
        pendingLength_ = 0;
    }
    std::array<unsigned char, kDigestLength> digest;
    std::memcpy(digest.data(), h_, 8);
    std::memcpy(digest.data() + 8, hh_, 8);
    return digest;
}
