// MDC-2 over single DES (the double-length construction with the start values 0x52... and
// 0x25... and zero padding of a last partial block), which this OpenSSL is built without.
#ifndef QM_MDC2_H
#define QM_MDC2_H

#include <array>
#include <cstddef>

class QMMDC2 {
   public:
    static constexpr std::size_t kDigestLength = 16;

    QMMDC2();
    ~QMMDC2();
    QMMDC2(const QMMDC2&) = delete;
    QMMDC2& operator=(const QMMDC2&) = delete;

    void Update(const void* bytes, std::size_t length);
    std::array<unsigned char, kDigestLength> Final();

   private:
    void Block(const unsigned char* block);

    unsigned char h_[8];
    unsigned char hh_[8];
    unsigned char pending_[8];
    std::size_t pendingLength_ = 0;
};

#endif  // QM_MDC2_H
